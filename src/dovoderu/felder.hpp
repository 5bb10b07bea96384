#pragma once

// Small helpers of the main window's files for reading and filling its controls.

#include <string>
#include <string_view>

#include <QString>

class QComboBox;
class QLabel;
class QWidget;

namespace tolven::dovoderu {

inline constexpr int KANAL_MAX = 255;
inline constexpr int PIEP_HZ_VORGABE = 1000;

inline QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string s(const QString& text) { return text.toStdString(); }

// A whole number in decimal, blanks around it allowed, as a person types it into a field;
// std::invalid_argument for anything else. Numbers beyond int saturate, so that a range
// check still refuses them.
int ganzzahl(const QString& feld);

// As ganzzahl, but an empty field gives `leer`.
int ganzzahl_oder(const QString& feld, int leer);

// Blanks removed at both ends, upper case: the form the engine signs on with.
QString rufzeichen_normal(const QString& ruf);

// Sets a label's text only when it changes, which spares a relayout on every poll.
void text_setzen(QLabel* label, const QString& text);

// Sets a list's value; a value that the list lacks (a device that is gone) is added, so
// that it still shows.
void wert_setzen(QComboBox* liste, const QString& wert);

// A notice or a tool's error output for the one-line message line: line breaks and runs of
// blanks become one blank, any other control character a "?".
std::string eine_zeile(const std::string& text);

// Whether the space bar belongs to this widget as a typed blank: text entries, drop-down
// lists and spin boxes.
bool ist_feld(const QWidget* widget);

}  // namespace tolven::dovoderu
