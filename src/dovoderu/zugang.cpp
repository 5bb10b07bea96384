#include "dovoderu/zugang.hpp"

#include <algorithm>
#include <cmath>

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QWidget>

#include "dovoderu/oberflaeche.hpp"
#include "dovoderu/pegel.hpp"
#include "dovoderu/sendetaste.hpp"

namespace tolven::dovoderu {

namespace {

constexpr const char* STATUSBEREICH = "tolven_statusbereich";

// The PTT button as a button. A screen reader cannot hold a key down, so its press action
// toggles: the first press starts a transmission, the next one ends it. "pressed" stands for
// the transmit look, which the window gives the button exactly while it transmits; the
// disabled look makes the button unavailable.
class SendetasteZugang : public QAccessibleWidget {
public:
    explicit SendetasteZugang(Sendetaste* taste) : QAccessibleWidget(taste, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State zustand = QAccessibleWidget::state();
        zustand.pressed = taste()->zustand() == "senden";
        zustand.checkable = true;
        zustand.checked = zustand.pressed;
        zustand.disabled = taste()->zustand() == "disabled";
        return zustand;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& name) override {
        if (name == pressAction()) emit taste()->umschalten();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    Sendetaste* taste() const { return static_cast<Sendetaste*>(widget()); }
};

// A level meter as a progress bar whose value is the level in percent, 0 to 100.
class PegelZugang : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit PegelZugang(Pegel* pegel) : QAccessibleWidget(pegel, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType art) override {
        if (art == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(art);
    }

    QString text(QAccessible::Text art) const override {
        if (art == QAccessible::Value) return QString::number(prozent()) + " %";
        return QAccessibleWidget::text(art);
    }

    QVariant currentValue() const override { return prozent(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    int prozent() const {
        const double wert = static_cast<const Pegel*>(widget())->wert();
        return std::isnan(wert) ? 0 : static_cast<int>(std::lround(std::clamp(wert, 0.0, 100.0)));
    }
};

// A status region: role StatusBar, name from the accessible name or else the text, and the
// visible text as the description where the two differ.
class StatusZugang : public QAccessibleWidget {
public:
    explicit StatusZugang(QLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}

    QString text(QAccessible::Text art) const override {
        const QLabel* label = static_cast<const QLabel*>(widget());
        if (art == QAccessible::Name)
            return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        if (art == QAccessible::Description && !label->accessibleName().isEmpty())
            return label->text();
        return QAccessibleWidget::text(art);
    }
};

QAccessibleInterface* fabrik(const QString& klasse, QObject* objekt) {
    if (klasse == QLatin1String(Sendetaste::staticMetaObject.className()))
        return new SendetasteZugang(static_cast<Sendetaste*>(objekt));
    // The main window is a window to a screen reader, not a filler.
    if (klasse == QLatin1String(Oberflaeche::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget*>(objekt), QAccessible::Window);
    if (klasse == QLatin1String(Pegel::staticMetaObject.className()))
        return new PegelZugang(static_cast<Pegel*>(objekt));
    // Asked once per class of the object's ancestry, most derived first; answering at the
    // first ask keeps QLabel's own interface away.
    auto* label = qobject_cast<QLabel*>(objekt);
    if (label != nullptr && klasse == QLatin1String(objekt->metaObject()->className()) &&
        label->property(STATUSBEREICH).toBool())
        return new StatusZugang(label);
    return nullptr;
}

}  // namespace

void zugang_einrichten() {
    static bool eingerichtet = false;
    if (eingerichtet || QCoreApplication::instance() == nullptr) return;
    eingerichtet = true;
    QAccessible::installFactory(fabrik);
}

void zustand_melden(QWidget* widget, const QAccessible::State& geaendert) {
    QAccessibleStateChangeEvent ereignis(widget, geaendert);
    QAccessible::updateAccessibility(&ereignis);
}

Statusfeld::Statusfeld(QWidget* eltern) : QLabel(eltern) { setProperty(STATUSBEREICH, true); }

void Statusfeld::ansagen(const QString& text) {
    // QWidget sends the name-change event only when the name differs; an announcement that
    // repeats the last one (the same station talks again) must be heard as well.
    if (accessibleName() == text) {
        QAccessibleEvent ereignis(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&ereignis);
        return;
    }
    setAccessibleName(text);
}

void als_statusbereich(QLabel* label) { label->setProperty(STATUSBEREICH, true); }

}  // namespace tolven::dovoderu
