#pragma once

// What a screen reader learns of the window's own widgets. Qt describes its standard controls
// itself; the painted PTT button and level meters and the window's status regions get
// interfaces of their own here, handed out by a factory that Qt asks before its built-in one.

#include <QAccessible>
#include <QLabel>

class QWidget;

namespace tolven::dovoderu {

// Installs the window's factory; call once a QApplication exists and before any widget was
// asked for its interface (Qt keeps the first interface of an object). Calling it again does
// nothing.
void zugang_einrichten();

// Tells the screen reader that a state of `widget` changed (for example "pressed").
void zustand_melden(QWidget* widget, const QAccessible::State& geaendert);

// A line of text that a screen reader treats as a status region: its role is StatusBar, and
// a change of its accessible name reaches the reader as a name-change event. The window's
// status field is one; its accessible name is what the window last announced (see Ansager),
// while the visible text, which ticks every second during a transmission, is its
// description and makes no event of its own.
class Statusfeld : public QLabel {
    Q_OBJECT

public:
    explicit Statusfeld(QWidget* eltern = nullptr);

    // Puts `text` into the accessible name and tells the screen reader.
    void ansagen(const QString& text);
};

// Marks another label (the message line) as a status region whose accessible name is its
// visible text; QLabel reports every change of that text itself.
void als_statusbereich(QLabel* label);

}  // namespace tolven::dovoderu
