#include "dovoderu/textzeile.hpp"

#include <algorithm>

#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextLayout>

namespace tolven::dovoderu {

Textzeile::Textzeile(QWidget* eltern) : QLabel(eltern) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void Textzeile::zeigen(const QString& text) {
    if (this->text() != text) setText(text);
    // A tooltip is rich text whenever it looks like markup; the message may carry text from
    // the network or from a tool's error output.
    const QString tipp =
        text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
    if (toolTip() != tipp) setToolTip(tipp);
}

QStringList Textzeile::_umbrechen(int breite) const {
    if (text().isEmpty() || breite <= 0) return {text()};
    QTextLayout satz(text(), font());
    QTextOption art;
    art.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    satz.setTextOption(art);
    QStringList zeilen;
    satz.beginLayout();
    for (QTextLine zeile = satz.createLine(); zeile.isValid(); zeile = satz.createLine()) {
        zeile.setLineWidth(breite);
        zeilen << text().mid(zeile.textStart(), zeile.textLength()).trimmed();
    }
    satz.endLayout();
    return zeilen.isEmpty() ? QStringList{text()} : zeilen;
}

int Textzeile::zeilen_fuer(int breite) const { return static_cast<int>(_umbrechen(breite).size()); }

int Textzeile::hoehe_fuer(int zeilen) const {
    return sizeHint().height() + (std::max(zeilen, 1) - 1) * fontMetrics().lineSpacing();
}

QStringList Textzeile::gezeigt() const {
    const QRect flaeche = contentsRect();
    QStringList zeilen = _umbrechen(flaeche.width());
    const int platz =
        1 + std::max(0, (flaeche.height() - fontMetrics().height()) / fontMetrics().lineSpacing());
    if (zeilen.size() > platz) {
        // What does not fit goes into the last line there is room for, cut with "…".
        const QString rest = zeilen.mid(platz - 1).join(' ');
        zeilen = zeilen.mid(0, platz - 1);
        zeilen << fontMetrics().elidedText(rest, Qt::ElideRight, flaeche.width());
    }
    return zeilen;
}

QSize Textzeile::sizeHint() const {
    // One line whatever the text, empty included; more only as the holder makes room.
    const QMargins rand = contentsMargins();
    return {0, fontMetrics().height() + rand.top() + rand.bottom() + 2 * margin()};
}

QSize Textzeile::minimumSizeHint() const { return sizeHint(); }

void Textzeile::paintEvent(QPaintEvent* ereignis) {
    // The frame part draws the style sheet's background and border; the text is drawn here,
    // line by line.
    QFrame::paintEvent(ereignis);
    QPainter maler(this);
    const QStringList zeilen = gezeigt();
    QRect flaeche = contentsRect();
    // A single line sits in the middle of the height it has; wrapped ones from the top.
    if (zeilen.size() > 1) flaeche.setHeight(fontMetrics().height());
    const auto ausrichtung = QStyle::visualAlignment(layoutDirection(), alignment());
    for (const QString& zeile : zeilen) {
        style()->drawItemText(&maler, flaeche, ausrichtung, palette(), isEnabled(), zeile,
                              foregroundRole());
        flaeche.translate(0, fontMetrics().lineSpacing());
    }
}

}  // namespace tolven::dovoderu
