#pragma once

#include <QLabel>

namespace tolven::dovoderu {

// The window's message line: one line of plain text across the width the layout gives it.
// A text too long for it is cut with "…" instead of widening the fixed-size window, and the
// whole text is its tooltip. Its size never follows its text, so a text set just before the
// window's thread blocks is drawn whole by one repaint.
class Meldezeile : public QLabel {
    Q_OBJECT

public:
    explicit Meldezeile(QWidget* eltern = nullptr);

    // Sets the text and, for a non-empty one, the same text as the tooltip.
    void zeigen(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;
};

}  // namespace tolven::dovoderu
