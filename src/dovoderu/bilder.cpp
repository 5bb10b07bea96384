// Renders the PTT button in its three looks and the level meter at a few values, in both
// themes, into PNG files: one per widget state and one overview per theme.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "dovoderu/pegel.hpp"
#include "dovoderu/sendetaste.hpp"
#include "dovoderu/texte.hpp"
#include "dovoderu/thema.hpp"
#include "dovoderu/zeichnen.hpp"

namespace dov = tolven::dovoderu;

namespace {

constexpr int RAND = 12;

QImage bild_von(QWidget& widget) {
    QImage bild(widget.size(), QImage::Format_RGB32);
    widget.render(&bild);
    return bild;
}

bool speichern(const QImage& bild, const std::filesystem::path& pfad) {
    if (bild.save(QString::fromStdString(pfad.string()))) return true;
    std::cerr << "dovoderu-bilder: " << pfad.string() << " nicht geschrieben\n";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::filesystem::path ziel = argc > 1 ? argv[1] : "dovoderu-bilder";
    std::filesystem::create_directories(ziel);

    bool alles_da = true;
    for (const std::string thema : {"hell", "dunkel"}) {
        dov::palette_setzen(thema);
        std::vector<QImage> teile;

        for (const std::string zustand : {"disabled", "normal", "senden"}) {
            dov::Sendetaste taste;
            taste.resize(520, dov::Sendetaste::HOEHE);
            taste.configure({.text = QString::fromStdString(dov::text_nachschlagen("en", "ptt")),
                             .state = zustand});
            teile.push_back(bild_von(taste));
            alles_da &= speichern(teile.back(), ziel / ("sendetaste_" + thema + "_" + zustand + ".png"));
        }
        for (double wert : {0.0, 50.0, 80.0, 100.0}) {
            dov::Pegel pegel(nullptr, 220);
            pegel.configure({.value = wert});
            teile.push_back(bild_von(pegel));
            alles_da &= speichern(teile.back(), ziel / ("pegel_" + thema + "_" +
                                                        std::to_string(static_cast<int>(wert)) + ".png"));
        }

        int hoehe = RAND;
        for (const auto& teil : teile) hoehe += teil.height() + RAND;
        QImage uebersicht(520 + 2 * RAND, hoehe, QImage::Format_RGB32);
        uebersicht.fill(dov::qfarbe(dov::farbe("grund")));
        QPainter maler(&uebersicht);
        int y = RAND;
        for (const auto& teil : teile) {
            maler.drawImage(RAND, y, teil);
            y += teil.height() + RAND;
        }
        maler.end();
        alles_da &= speichern(uebersicht, ziel / ("uebersicht_" + thema + ".png"));
    }
    std::cout << "Bilder in " << std::filesystem::absolute(ziel).string() << "\n";
    return alles_da ? 0 : 1;
}
