#include "dovoderu/textzeile.hpp"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>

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

QSize Textzeile::sizeHint() const {
    // One line whatever the text, empty included, so that the window never changes size.
    const QMargins rand = contentsMargins();
    return {0, fontMetrics().height() + rand.top() + rand.bottom() + 2 * margin()};
}

QSize Textzeile::minimumSizeHint() const { return sizeHint(); }

void Textzeile::paintEvent(QPaintEvent* ereignis) {
    // The frame part draws the style sheet's background and border; the text is drawn here,
    // cut to the width there is.
    QFrame::paintEvent(ereignis);
    QPainter maler(this);
    const QRect flaeche = contentsRect();
    const QString sichtbar = fontMetrics().elidedText(text(), Qt::ElideRight, flaeche.width());
    style()->drawItemText(&maler, flaeche, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), sichtbar, foregroundRole());
}

}  // namespace tolven::dovoderu
