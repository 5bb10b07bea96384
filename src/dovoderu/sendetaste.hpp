#pragma once

#include <optional>
#include <string>

#include <QString>
#include <QWidget>

namespace tolven::dovoderu {

// The large push-to-talk button, painted from the current palette each time it draws.
// Mouse presses are left to the window, which also ignores them while disconnected.
class Sendetaste : public QWidget {
    Q_OBJECT

public:
    static constexpr int HOEHE = 96;

    struct Optionen {
        std::optional<QString> text = {};
        std::optional<std::string> state = {};
        std::optional<std::string> bg = {};
        std::optional<std::string> fg = {};
    };

    explicit Sendetaste(QWidget* eltern = nullptr);

    // text, then state, then bg (chooses between "normal" and "senden" unless disabled);
    // fg is accepted and ignored. Always redraws.
    void configure(const Optionen& optionen);
    void config(const Optionen& optionen) { configure(optionen); }

    void _malen();

    const QString& text() const { return text_; }
    const std::string& zustand() const { return zustand_; }

    QSize sizeHint() const override;

signals:
    // A screen reader pressed the button (it cannot hold it): start or end a transmission.
    void umschalten();

protected:
    void paintEvent(QPaintEvent* ereignis) override;
    void resizeEvent(QResizeEvent* ereignis) override;

private:
    QString text_;
    std::string zustand_ = "disabled";
};

}  // namespace tolven::dovoderu
