// Turns the program's SVG icon into a Windows icon file: one PNG image per size, in the ICO
// container that Windows reads since Vista. Run at build time on this machine for the Windows
// cross build (the executable's resource and the installer's shortcuts).
//
//     dovoderu-symbol packaging/dovoderu.svg dovoderu.ico

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

namespace {

// The sizes Explorer, the taskbar and the Start menu ask for at 100 % to 200 % scaling.
constexpr std::array<int, 7> GROESSEN{16, 20, 24, 32, 48, 64, 256};

void le16(std::string& aus, unsigned wert) {
    aus.push_back(static_cast<char>(wert & 0xFF));
    aus.push_back(static_cast<char>((wert >> 8) & 0xFF));
}

void le32(std::string& aus, std::uint32_t wert) {
    le16(aus, wert & 0xFFFF);
    le16(aus, wert >> 16);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Aufruf: dovoderu-symbol BILD.svg ZIEL.ico\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    std::vector<QByteArray> bilder;
    for (int groesse : GROESSEN) {
        QImageReader leser(QString::fromLocal8Bit(argv[1]));
        leser.setScaledSize({groesse, groesse});
        const QImage bild = leser.read();
        if (bild.isNull()) {
            std::fprintf(stderr, "dovoderu-symbol: %s: %s\n", argv[1],
                         leser.errorString().toLocal8Bit().constData());
            return 1;
        }
        QByteArray png;
        QBuffer puffer(&png);
        puffer.open(QIODevice::WriteOnly);
        if (!bild.convertToFormat(QImage::Format_ARGB32).save(&puffer, "PNG")) return 1;
        bilder.push_back(png);
    }

    // ICONDIR, one ICONDIRENTRY per image, then the images; 256 is written as 0.
    std::string ico;
    le16(ico, 0);
    le16(ico, 1);
    le16(ico, static_cast<unsigned>(bilder.size()));
    std::uint32_t versatz = static_cast<std::uint32_t>(6 + 16 * bilder.size());
    for (std::size_t i = 0; i < bilder.size(); ++i) {
        const unsigned g = static_cast<unsigned>(GROESSEN[i] % 256);
        ico.push_back(static_cast<char>(g));
        ico.push_back(static_cast<char>(g));
        ico.push_back(0);  // no palette
        ico.push_back(0);
        le16(ico, 1);   // colour planes
        le16(ico, 32);  // bits per pixel
        le32(ico, static_cast<std::uint32_t>(bilder[i].size()));
        le32(ico, versatz);
        versatz += static_cast<std::uint32_t>(bilder[i].size());
    }
    for (const auto& png : bilder)
        ico.append(png.constData(), static_cast<std::size_t>(png.size()));

    std::ofstream aus(argv[2], std::ios::binary | std::ios::trunc);
    aus << ico;
    if (!aus.flush()) {
        std::fprintf(stderr, "dovoderu-symbol: %s lässt sich nicht schreiben\n", argv[2]);
        return 1;
    }
    return 0;
}
