#pragma once

#include <QAbstractSpinBox>

namespace tolven::dovoderu {

// The channel spin box. Like a text field it takes any text, so that a number out of range
// or no number at all reaches the handlers that report it; the arrows step within 0..255,
// and leave a field without a number alone.
// Return hands the focus back to the window.
class Kanalfeld : public QAbstractSpinBox {
    Q_OBJECT

public:
    using QAbstractSpinBox::QAbstractSpinBox;

    QString text_wert() const;
    void text_setzen(const QString& text);

    void stepBy(int schritte) override;
    QValidator::State validate(QString& eingabe, int& pos) const override;

signals:
    // The arrows were used or Return was pressed.
    void geaendert();

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* ereignis) override;
};

}  // namespace tolven::dovoderu
