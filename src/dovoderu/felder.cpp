/*
 * Parses typed numbers, normalises callsigns and message text, and updates labels and lists for
 * the window's controls; the functions share no state.
 */
#include "dovoderu/felder.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <stdexcept>

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "netz/text.hpp"

namespace tolven::dovoderu {

int ganzzahl(const QString& feld) {
    const std::string text = s(feld.trimmed());
    const char* anfang = text.data();
    const char* ende = text.data() + text.size();
    // std::from_chars takes no leading plus, so one is skipped: "+7" reads as 7, while "+-7" keeps
    // its plus and fails.
    if (anfang != ende && *anfang == '+' && anfang + 1 != ende && anfang[1] != '-') ++anfang;
    long long wert = 0;
    auto [stelle, fehler] = std::from_chars(anfang, ende, wert);
    if (anfang == ende || stelle != ende ||
        (fehler != std::errc{} && fehler != std::errc::result_out_of_range))
        throw std::invalid_argument("keine ganze Zahl: '" + s(feld) + "'");
    // Out of range keeps the sign: "-99999999999999999999" gives INT_MIN.
    if (fehler == std::errc::result_out_of_range) return *anfang == '-' ? INT_MIN : INT_MAX;
    // A long long beyond int, such as 3000000000, clamps to INT_MAX.
    return static_cast<int>(std::clamp<long long>(wert, INT_MIN, INT_MAX));
}

int ganzzahl_oder(const QString& feld, int leer) {
    return feld.trimmed().isEmpty() ? leer : ganzzahl(feld);
}

QString rufzeichen_normal(const QString& ruf) { return ruf.trimmed().toUpper(); }

void text_setzen(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

void wert_setzen(QComboBox* liste, const QString& wert) {
    // A missing value is appended at the end and chosen there.
    int index = liste->findText(wert);
    if (index < 0) {
        liste->addItem(wert);
        index = liste->count() - 1;
    }
    liste->setCurrentIndex(index);
}

std::string eine_zeile(const std::string& text) {
    // The simplified call first turns line breaks and runs of blanks into one blank, so only other
    // control characters are left for ohne_steuerzeichen.
    return netz::ohne_steuerzeichen(s(QString::fromStdString(text).simplified()));
}

bool ist_feld(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget);
}

}  // namespace tolven::dovoderu
