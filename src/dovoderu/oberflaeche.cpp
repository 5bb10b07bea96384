#include "dovoderu/oberflaeche.hpp"

#include <exception>
#include <optional>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>

#include "dovoderu/pegel.hpp"
#include "dovoderu/sendetaste.hpp"
#include "dovoderu/zeichnen.hpp"

namespace tolven::dovoderu {

namespace {

// A style sheet colours the arrows of drop-down lists and spin boxes and the check box's tick
// only through image files, so each is drawn into a folder that lives as long as the program:
// the arrows in the muted colour, the tick in white on the accent. The colour is part of the
// file name because Qt caches the images by path.
std::string bild_regeln() {
    static QTemporaryDir ordner;
    if (!ordner.isValid()) return {};
    const std::string matt = farbe("matt").substr(0, 7);
    auto bild = [&](const char* name, const std::string& farbe, QSize groesse,
                    const auto& zeichnen) -> std::optional<std::string> {
        const QString pfad = ordner.filePath(
            QString("%1_%2.png").arg(name, QString::fromStdString(farbe.substr(1))));
        if (!QFile::exists(pfad)) {
            QImage b(groesse, QImage::Format_ARGB32_Premultiplied);
            b.fill(Qt::transparent);
            QPainter maler(&b);
            maler.setRenderHint(QPainter::Antialiasing);
            zeichnen(maler, qfarbe(farbe));
            maler.end();
            if (!b.save(pfad)) return std::nullopt;
        }
        return pfad.toStdString();
    };
    auto pfeil = [](bool nach_oben) {
        return [nach_oben](QPainter& maler, const QColor& farbe) {
            maler.setPen(Qt::NoPen);
            maler.setBrush(farbe);
            const QPointF unten[] = {{1, 1}, {9, 1}, {5, 5}};
            const QPointF oben[] = {{1, 5}, {9, 5}, {5, 1}};
            maler.drawPolygon(nach_oben ? oben : unten, 3);
        };
    };
    const auto unten = bild("pfeil_unten", matt, {10, 6}, pfeil(false));
    const auto oben = bild("pfeil_oben", matt, {10, 6}, pfeil(true));
    const auto haken = bild("haken", "#ffffff", {12, 12}, [](QPainter& maler, const QColor& farbe) {
        maler.setPen(QPen(farbe, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF linie[] = {{2.5, 6.5}, {5, 9}, {9.5, 3}};
        maler.drawPolyline(linie, 3);
    });
    // Without the images the sub-controls stay unstyled, so Fusion still draws arrows.
    std::string regeln;
    if (haken) regeln += "QCheckBox::indicator:checked { image: url(\"" + *haken + "\"); }\n";
    if (!unten || !oben) return regeln;
    return regeln +
           "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; "
           "width: 16px; border: none; }\n"
           "QComboBox::down-arrow, QAbstractSpinBox::down-arrow { image: url(\"" +
           *unten +
           "\"); }\n"
           "QAbstractSpinBox::up-arrow { image: url(\"" +
           *oben +
           "\"); }\n"
           "QAbstractSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; "
           "width: 16px; border: none; }\n"
           "QAbstractSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; "
           "width: 16px; border: none; }\n";
}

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
    return QString::fromStdString(text_nachschlagen(sprache_, schluessel, werte));
}

void Oberflaeche::_lage(const QString& text, std::string_view bedeutung) {
    if (l_lage_ == nullptr) return;
    l_lage_->setText(text);
    l_lage_->setStyleSheet(QString::fromStdString(lage_stilblatt(lage_paar(bedeutung))));
}

void Oberflaeche::_stil() {
    // Fusion honours every colour and border of the sheet; a platform style may not. Without
    // Fusion the current style stays.
    if (QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) != 0) {
        if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
    }
    setStyleSheet(QString::fromStdString(stilblatt() + bild_regeln()));
}

void Oberflaeche::_thema_setzen(std::string_view name, bool merken) {
    thema_ = palette_setzen(name);
    _stil();
    if (l_lage_ != nullptr)
        l_lage_->setStyleSheet(QString::fromStdString(lage_stilblatt(farbpaar("lage_ruhig"))));
    for (auto* pegel : {p_ein_, p_aus_})
        if (pegel != nullptr) pegel->_malen();
    if (b_ptt_ != nullptr) b_ptt_->_malen();
    if (k_thema_ != nullptr) {
        k_thema_->setText(QString::fromStdString(thema_zeichen(thema_)));
        k_thema_->setToolTip(t(thema_ == "hell" ? "tipp_thema_dunkel" : "tipp_thema_hell"));
    }
    if (merken) {
        // The switch has taken effect whether or not the settings could be written.
        try {
            _speichern();
        } catch (const std::exception&) {
            // A failed save has told the operator itself.
        }
    }
}

void Oberflaeche::_thema_wechseln() { _thema_setzen(thema_ == "dunkel" ? "hell" : "dunkel"); }

}  // namespace tolven::dovoderu
