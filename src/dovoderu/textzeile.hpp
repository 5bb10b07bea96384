#pragma once

#include <QLabel>

namespace tolven::dovoderu {

// One line of plain text across the width the layout gives it: the window's counters and
// message lines. A text too long for it is cut with "…" instead of widening the fixed-size
// window, and zeigen() makes the whole text the tooltip. Its size never follows its text, so
// the window does not jump when a line fills or empties, and a text set just before the
// window's thread blocks is drawn whole by one repaint.
class Textzeile : public QLabel {
    Q_OBJECT

public:
    explicit Textzeile(QWidget* eltern = nullptr);

    // Sets the text and, for a non-empty one, the same text as the tooltip.
    void zeigen(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;
};

}  // namespace tolven::dovoderu
