#pragma once

#include <QLabel>
#include <QStringList>

namespace tolven::dovoderu {

// Plain text across the width the layout gives it: the window's counters and message lines.
// Its size never follows its text by itself, so the window does not jump when a line fills or
// empties, and a text set just before the window's thread blocks is drawn whole by one repaint.
// A text longer than a line is wrapped, at word boundaries where it can and anywhere in a long
// word, onto as many lines as its holder has made room for (zeilen_fuer says how many it
// needs); only what does not fit even then is cut with "…". zeigen() makes the whole text the
// tooltip as well.
class Textzeile : public QLabel {
    Q_OBJECT

public:
    explicit Textzeile(QWidget* eltern = nullptr);

    // Sets the text and, for a non-empty one, the same text as the tooltip.
    void zeigen(const QString& text);

    // The lines the text needs at `breite` pixels of text width, at least one.
    int zeilen_fuer(int breite) const;
    // Makes room for `zeilen` lines: the height the holder gives the line.
    int hoehe_fuer(int zeilen) const;
    // The lines as they are drawn now.
    QStringList gezeigt() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;

private:
    QStringList _umbrechen(int breite) const;
};

}  // namespace tolven::dovoderu
