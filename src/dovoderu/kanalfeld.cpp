#include "dovoderu/kanalfeld.hpp"

#include <algorithm>
#include <stdexcept>

#include <QKeyEvent>
#include <QLineEdit>

#include "dovoderu/felder.hpp"

namespace tolven::dovoderu {

QString Kanalfeld::text_wert() const { return lineEdit()->text(); }

void Kanalfeld::text_setzen(const QString& text) { lineEdit()->setText(text); }

void Kanalfeld::stepBy(int schritte) {
    // A field without a number has no channel to step from: the arrows leave it alone.
    int wert = 0;
    try {
        wert = ganzzahl(text_wert());
    } catch (const std::invalid_argument&) {
        return;
    }
    wert = std::clamp(wert + std::clamp(schritte, -KANAL_MAX, KANAL_MAX), 0, KANAL_MAX);
    text_setzen(QString::number(wert));
    emit geaendert();
}

QValidator::State Kanalfeld::validate(QString&, int&) const { return QValidator::Acceptable; }

QAbstractSpinBox::StepEnabled Kanalfeld::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

void Kanalfeld::keyPressEvent(QKeyEvent* ereignis) {
    QAbstractSpinBox::keyPressEvent(ereignis);
    if (ereignis->key() == Qt::Key_Return || ereignis->key() == Qt::Key_Enter) {
        lineEdit()->deselect();
        emit geaendert();
        // Return commits the channel and leaves the field to the window: the space bar that
        // follows is push-to-talk, not a run of blanks typed after the number.
        if (window() != this) window()->setFocus(Qt::OtherFocusReason);
    }
}

}  // namespace tolven::dovoderu
