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
        // Qt selects the whole field on Return; a space bar pressed next (push-to-talk for
        // the operator) would then replace the number.
        lineEdit()->deselect();
        emit geaendert();
    }
}

}  // namespace tolven::dovoderu
