#include "dovoderu/oberflaeche.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

#include "dovoderu/pegel.hpp"
#include "dovoderu/sendetaste.hpp"

namespace tolven::dovoderu {

void stil_geben(QWidget& widget, std::string_view stil) {
    widget.setProperty("stil", QString::fromUtf8(stil.data(), static_cast<qsizetype>(stil.size())));
    // A property selector is matched when the widget is polished, so polish it anew.
    widget.style()->unpolish(&widget);
    widget.style()->polish(&widget);
}

std::string lage_stilblatt(const Farbpaar& paar) {
    return "QLabel { background-color: " + paar.flaeche + "; color: " + paar.schrift +
           "; font-size: 11pt; font-weight: bold; padding: 8px 12px; border: none; }";
}

Oberflaeche::Oberflaeche(QWidget* eltern) : QWidget(eltern) {}

QString Oberflaeche::t(std::string_view schluessel, const Werte& werte) const {
    return QString::fromStdString(text_nachschlagen(sprache, schluessel, werte));
}

void Oberflaeche::_lage(const QString& text, std::string_view bedeutung) {
    if (l_lage == nullptr) return;
    l_lage->setText(text);
    l_lage->setStyleSheet(QString::fromStdString(lage_stilblatt(lage_paar(bedeutung))));
}

void Oberflaeche::_stil() {
    // Fusion honours every colour and border of the sheet; a platform style may not.
    if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0) {
        if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
    }
    setStyleSheet(QString::fromStdString(stilblatt()));
}

void Oberflaeche::_thema_setzen(std::string_view name, bool merken) {
    thema = palette_setzen(name);
    _stil();
    if (l_lage != nullptr)
        l_lage->setStyleSheet(QString::fromStdString(lage_stilblatt(farbpaar("lage_ruhig"))));
    for (auto* pegel : {p_ein, p_aus})
        if (pegel != nullptr) pegel->_malen();
    if (b_ptt != nullptr) b_ptt->_malen();
    if (k_thema != nullptr) k_thema->setText(QString::fromStdString(thema_zeichen(thema)));
    if (merken) {
        // The switch has taken effect whether or not the settings could be written.
        try {
            _speichern();
        } catch (...) {
        }
    }
}

void Oberflaeche::_thema_wechseln() {
    _thema_setzen(thema == "dunkel" ? "hell" : "dunkel");
}

}  // namespace tolven::dovoderu
