// Renders the PTT button in its three looks and the level meter at a few values, in both
// themes, into PNG files: one per widget state, one overview per theme, and a sample of
// the styled standard controls per theme.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "dovoderu/oberflaeche.hpp"
#include "dovoderu/pegel.hpp"
#include "dovoderu/sendetaste.hpp"
#include "dovoderu/texte.hpp"
#include "dovoderu/thema.hpp"
#include "dovoderu/zeichnen.hpp"

namespace dov = tolven::dovoderu;

namespace {

// Margin in pixels around and between the pictures on each overview sheet.
constexpr int RAND = 12;

// Draws the widget at its current size into an image of that size, without the widget being shown,
// which suits the offscreen platform.
QImage bild_von(QWidget& widget) {
    QImage bild(widget.size(), QImage::Format_RGB32);
    widget.render(&bild);
    return bild;
}

// A failed write is reported on stderr and gives false, so main goes on with the other files and
// still ends with a failing exit code.
bool speichern(const QImage& bild, const std::filesystem::path& pfad) {
    if (bild.save(QString::fromStdString(pfad.string()))) return true;
    std::cerr << "dovoderu-bilder: " << pfad.string() << " nicht geschrieben\n";
    return false;
}

// The label is made with eltern as parent, which owns and deletes it, and gets one of the window's
// named styles.
QLabel* beschriftung(const char* text, std::string_view stil, QWidget* eltern) {
    auto* l = new QLabel(text, eltern);
    dov::stil_geben(*l, stil);
    return l;
}

// A few controls of each kind in the styles the window asks for.
class Stilprobe : public dov::Oberflaeche {
public:
    // Every widget is made with the probe or the card as parent, so none is deleted by hand;
    // k_thema_ and l_lage_ are assigned, not declared, as fields the probe inherits.
    Stilprobe() {
        auto* spalte = new QVBoxLayout(this);
        spalte->setContentsMargins(14, 14, 14, 14);

        auto* kopf = new QHBoxLayout;
        kopf->addWidget(beschriftung("Tolven", "Marke.TLabel", this));
        kopf->addWidget(
            beschriftung("Connect \u00b7 Communicate \u00b7 Keep in Touch", "Unter.TLabel", this));
        kopf->addStretch();
        k_thema_ = new QPushButton(this);
        kopf->addWidget(k_thema_);
        spalte->addLayout(kopf);

        auto* karte = new QGroupBox(t("reflektor"), this);
        dov::stil_geben(*karte, "Karte.TLabelframe");
        auto* raster = new QGridLayout(karte);
        raster->setContentsMargins(12, 12, 12, 12);
        raster->addWidget(beschriftung("Address", "Karte.TLabel", karte), 0, 0);
        raster->addWidget(new QLineEdit("reflektor.example", karte), 0, 1);
        raster->addWidget(beschriftung("Channel", "Karte.TLabel", karte), 0, 2);
        auto* kanal = new QSpinBox(karte);
        kanal->setRange(0, 255);
        kanal->setValue(7);
        raster->addWidget(kanal, 0, 3);
        raster->addWidget(beschriftung("Codec", "Karte.TLabel", karte), 1, 0);
        auto* codec = new QComboBox(karte);
        codec->addItems({"opus", "pcm"});
        raster->addWidget(codec, 1, 1);
        raster->addWidget(beschriftung("24 kbit/s \u00b7 clearly better, only useful on LAN/VPN",
                                       "Matt.TLabel", karte),
                          1, 2, 1, 2);
        // Kept disabled, like the Disconnect button below, so that the sample shows the disabled
        // look beside the enabled one.
        auto* gesperrt = new QComboBox(karte);
        gesperrt->addItem("default");
        gesperrt->setEnabled(false);
        raster->addWidget(gesperrt, 2, 1);
        auto* piep = new QCheckBox("Roger beep", karte);
        piep->setChecked(true);
        dov::stil_geben(*piep, "Karte.TCheckbutton");
        raster->addWidget(piep, 2, 2, 1, 2);
        spalte->addWidget(karte);

        auto* zeile = new QHBoxLayout;
        zeile->addWidget(new QPushButton("Connect", this));
        auto* trennen = new QPushButton("Disconnect", this);
        trennen->setEnabled(false);
        zeile->addWidget(trennen);
        l_lage_ = new QLabel(this);
        l_lage_->setAlignment(Qt::AlignCenter);
        zeile->addWidget(l_lage_, 1);
        spalte->addLayout(zeile);

        auto* liste = new QTreeWidget(this);
        liste->setRootIsDecorated(false);
        liste->setHeaderLabels({"Callsign", "Type"});
        liste->addTopLevelItem(new QTreeWidgetItem(QStringList{"DB0ABC", "Repeater"}));
        liste->addTopLevelItem(new QTreeWidgetItem(QStringList{"DL1XYZ", "Desktop"}));
        // A selected row, so that the list's selection colours appear in the picture.
        liste->setCurrentItem(liste->topLevelItem(1));
        liste->setFixedHeight(110);
        spalte->addWidget(liste);
        spalte->addWidget(
            beschriftung("Jitter buffer 0 frames  \u00b7  lost 0", "Fuss.TLabel", this));
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Without a platform given by the caller, Qt draws offscreen; a value already set in the
    // environment is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The first argument names the output folder; it and any missing parent folders are created.
    const std::filesystem::path ziel = argc > 1 ? argv[1] : "dovoderu-bilder";
    std::filesystem::create_directories(ziel);

    bool alles_da = true;
    for (const std::string thema : {"hell", "dunkel"}) {
        // The palette is set before this theme's widgets are built and drawn.
        dov::palette_setzen(thema);
        std::vector<QImage> teile;

        for (const std::string zustand : {"disabled", "normal", "senden"}) {
            dov::Sendetaste taste;
            taste.resize(520, dov::Sendetaste::HOEHE);
            // Each state is drawn from a fresh button at the overview's content width of 520
            // pixels, with the English label.
            taste.configure({.text = QString::fromStdString(dov::text_nachschlagen("en", "ptt")),
                             .state = zustand});
            teile.push_back(bild_von(taste));
            // The &= keeps any earlier failure: once one file fails, alles_da stays false.
            alles_da &=
                speichern(teile.back(), ziel / ("sendetaste_" + thema + "_" + zustand + ".png"));
        }
        for (double wert : {0.0, 50.0, 80.0, 100.0}) {
            dov::Pegel pegel(nullptr, 220);
            // One meter per value, named by its whole-number part: 80.0 becomes pegel_hell_80.png.
            pegel.configure({.value = wert});
            teile.push_back(bild_von(pegel));
            alles_da &= speichern(
                teile.back(),
                ziel / ("pegel_" + thema + "_" + std::to_string(static_cast<int>(wert)) + ".png"));
        }

        // One margin on top, then each picture's height and a margin below it: with three buttons
        // of height H and four meters of height h, 12 + 3(H + 12) + 4(h + 12).
        int hoehe = RAND;
        for (const auto& teil : teile) hoehe += teil.height() + RAND;
        // The 520-pixel pictures plus a 12-pixel margin on each side make 544 in all.
        QImage uebersicht(520 + 2 * RAND, hoehe, QImage::Format_RGB32);
        uebersicht.fill(dov::qfarbe(dov::farbe("grund")));
        QPainter maler(&uebersicht);
        int y = RAND;
        for (const auto& teil : teile) {
            maler.drawImage(RAND, y, teil);
            y += teil.height() + RAND;
        }
        // The painter is ended before the sheet is saved, so all drawing is finished.
        maler.end();
        alles_da &= speichern(uebersicht, ziel / ("uebersicht_" + thema + ".png"));
    }
    for (const std::string thema : {"hell", "dunkel"}) {
        Stilprobe probe;
        probe._thema_setzen(thema, false);
        probe._lage("ready  \u00b7  channel 7  \u00b7  sending Opus-24k", dov::RUHIG);
        // Fixed width of 620, height as the layout suggests.
        probe.resize(620, probe.sizeHint().height());
        // The grab call renders the probe with its children into a pixmap, turned into an image
        // for saving.
        alles_da &= speichern(probe.grab().toImage(), ziel / ("stilprobe_" + thema + ".png"));
    }
    std::cout << "Bilder in " << std::filesystem::absolute(ziel).string() << "\n";
    // Exit code 1 when any picture could not be written, although the others still are.
    return alles_da ? 0 : 1;
}
