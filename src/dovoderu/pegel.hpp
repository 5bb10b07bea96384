#pragma once

#include <optional>

#include <QWidget>

namespace tolven::dovoderu {

// Segmented level meter, painted from the current palette each time it draws.
class Pegel : public QWidget {
    Q_OBJECT

public:
    static constexpr int HOEHE = 18;

    struct Optionen {
        std::optional<double> value = {};
    };

    explicit Pegel(QWidget* eltern = nullptr, int laenge = 200);

    void configure(const Optionen& optionen);
    void config(const Optionen& optionen) { configure(optionen); }

    void _malen();

    double wert() const { return wert_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* ereignis) override;
    void resizeEvent(QResizeEvent* ereignis) override;

private:
    int laenge_;
    double wert_ = 0.0;
};

// The meter's arithmetic, apart from painting: n = max(8, b // 9) segments at a pitch of
// (b - 4) / n, of which value / 100 * n light up (an exact half rounds to even).
struct Segmente {
    int anzahl;
    double abstand;
    long leuchtend;
};
Segmente segmente_fuer(int breite, double wert);

}  // namespace tolven::dovoderu
