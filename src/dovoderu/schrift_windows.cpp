#include "dovoderu/schrift.hpp"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace tolven::dovoderu {

namespace {

// The faces the window asks for, in order: Windows' own user-interface face, then the one in
// the folder `schriften` beside the program (DejaVu Sans, from Debian's fonts-dejavu-core).
const QStringList SCHRIFTEN = {"Segoe UI", "DejaVu Sans"};
const QStringList BEILAGEN = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};

}  // namespace

void schrift_einrichten() {
    const QDir ordner(QApplication::applicationDirPath() + "/schriften");
    for (const QString& datei : BEILAGEN) QFontDatabase::addApplicationFont(ordner.filePath(datei));
    // The first face that is there, named alone: a list would let Qt fill missing glyphs or
    // styles from the system's fallback, which is what differs from machine to machine.
    const QStringList da = QFontDatabase::families();
    for (const QString& name : SCHRIFTEN) {
        if (!da.contains(name, Qt::CaseInsensitive)) continue;
        QFont schrift = QApplication::font();
        schrift.setFamilies({name});
        QApplication::setFont(schrift);
        return;
    }
}

}  // namespace tolven::dovoderu
