#include <gtest/gtest.h>

#include <QApplication>

// Widgets need a QApplication for the whole run; offscreen, so no display is needed. They are
// drawn with the fonts of the tests' own fontconfig file, so that a picture does not depend on
// the fonts this machine has installed.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("FONTCONFIG_FILE", SCHRIFTEN_CONF);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
