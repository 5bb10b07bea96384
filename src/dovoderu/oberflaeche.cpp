#include "dovoderu/oberflaeche.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include "dovoderu/pegel.hpp"
#include "dovoderu/sendetaste.hpp"
#include "dovoderu/zeichnen.hpp"

namespace tolven::dovoderu {

namespace {

// Fusion with the arrows of drop-down lists and spin boxes in the muted colour, which a
// style sheet cannot give them without image files.
class Feldstil : public QProxyStyle {
public:
    explicit Feldstil(QStyle* fusion) : QProxyStyle(fusion) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* maler,
                       const QWidget* widget) const override {
        if (option != nullptr && ist_pfeil(element) &&
            (qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))) {
            QStyleOption matt(*option);
            const QColor farbe = qfarbe(tolven::dovoderu::farbe("matt"));
            for (auto rolle : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
                matt.palette.setColor(rolle, farbe);
            QProxyStyle::drawPrimitive(element, &matt, maler, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, maler, widget);
    }

private:
    static bool ist_pfeil(PrimitiveElement element) {
        switch (element) {
            case PE_IndicatorArrowDown:
            case PE_IndicatorArrowUp:
            case PE_IndicatorSpinDown:
            case PE_IndicatorSpinUp:
            case PE_IndicatorSpinMinus:
            case PE_IndicatorSpinPlus:
                return true;
            default:
                return false;
        }
    }
};

}  // namespace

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
    // Fusion honours every colour and border of the sheet; a platform style may not. Without
    // Fusion the current style stays.
    if (dynamic_cast<Feldstil*>(QApplication::style()) == nullptr) {
        if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(new Feldstil(fusion));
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
