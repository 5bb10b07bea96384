/*
 * Runs the built program as a child process and checks its text output and exit status. With
 * --selftest it prints one line for each codec library it cannot load and ends with a line naming
 * the codecs that work; the fixture spoils libraries by placing plain text files under their names
 * beside a private copy of the program. A mistyped option and --help are checked against the real
 * program path with fixed texts.
 */
#include <gtest/gtest.h>

#include <string>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace {

// Status -1 marks a run that timed out or did not exit normally, apart from any exit code the
// program returns.
struct Lauf {
    int status = -1;
    QStringList zeilen;
};

Lauf starten(const QString& programm, const QStringList& argumente) {
    QProcess prozess;
    prozess.start(programm, argumente);
    Lauf lauf;
    // Waits up to 30 s; on timeout the process is killed and waited for so QProcess is not
    // destroyed while it runs, and the result has status -1 and no lines.
    if (!prozess.waitForFinished(30000)) {
        prozess.kill();
        prozess.waitForFinished();
        return lauf;
    }
    lauf.status = prozess.exitStatus() == QProcess::NormalExit ? prozess.exitCode() : -1;
    const QString aus = QString::fromUtf8(prozess.readAllStandardOutput());
    // Every line, the last included, must end in a newline.
    EXPECT_TRUE(aus.endsWith('\n')) << aus.toStdString();
    // SkipEmptyParts drops the empty piece after the final newline, so "a\nb\n" gives two lines.
    lauf.zeilen = aus.split('\n', Qt::SkipEmptyParts);
    return lauf;
}

// The program copied into a folder of its own, where the library lookup looks first:
// a file there that is no library stands for a library that cannot be loaded.
class Selbsttest : public ::testing::Test {
protected:
    QTemporaryDir ordner_;
    QString programm_;

    void SetUp() override {
        ASSERT_TRUE(ordner_.isValid());
        programm_ = ordner_.filePath("dovoderu");
        // The copy needs a fresh target name; the temporary folder is new for each test, so
        // nothing is in the way.
        ASSERT_TRUE(QFile::copy(DOVODERU_PROGRAMM, programm_));
        // The copy gets the original's permissions so that it can be started.
        QFile(programm_).setPermissions(QFile(DOVODERU_PROGRAMM).permissions());
    }

    // Each named file gets one line of text, so it exists under the library's name but is no
    // library.
    void kaputt(const QStringList& dateien) {
        for (const auto& name : dateien) {
            QFile datei(ordner_.filePath(name));
            ASSERT_TRUE(datei.open(QIODevice::WriteOnly));
            datei.write("keine Bibliothek\n");
        }
    }

    // The four codec2 names are always spoiled together in the tests below.
    const QStringList codec2_namen_ = {"libcodec2.so.1.2", "libcodec2.so.1.1", "libcodec2.so.1.0", "libcodec2.so"};
};

TEST_F(Selbsttest, AlleBibliothekenDa) {
    const Lauf lauf = starten(programm_, {"--selftest"});
    EXPECT_EQ(lauf.status, 0);
    // With every library present the run gives exactly one line, codecs in the order pcm, codec2,
    // opus.
    EXPECT_EQ(lauf.zeilen, QStringList{"selftest ok: pcm codec2 opus"});
}

TEST_F(Selbsttest, Codec2Fehlt) {
    kaputt(codec2_namen_);
    // An argument after --selftest does not change the outcome, and a missing codec still leaves
    // status 0.
    const Lauf lauf = starten(programm_, {"--selftest", "weiteres"});
    EXPECT_EQ(lauf.status, 0);
    ASSERT_EQ(lauf.zeilen.size(), 2);
    // The message names the first of the codec2 names, libcodec2.so.1.2.
    EXPECT_TRUE(lauf.zeilen[0].startsWith("codec codec2 FEHLT: ")) << lauf.zeilen[0].toStdString();
    EXPECT_TRUE(lauf.zeilen[0].contains("libcodec2.so.1.2")) << lauf.zeilen[0].toStdString();
    EXPECT_EQ(lauf.zeilen[1], "selftest ok: pcm opus");
}

TEST_F(Selbsttest, BeideFehlen) {
    kaputt(codec2_namen_ + QStringList{"libopus.so.0"});
    const Lauf lauf = starten(programm_, {"--selftest"});
    EXPECT_EQ(lauf.status, 0);
    ASSERT_EQ(lauf.zeilen.size(), 3);
    EXPECT_TRUE(lauf.zeilen[0].startsWith("codec codec2 FEHLT: "));
    // The loader's own error text is taken from the output itself, between the first '(' and the
    // next ')', since the system writes it; the path, the frame and the package hint are fixed.
    EXPECT_EQ(lauf.zeilen[1].toStdString(),
              "codec opus FEHLT: " + ordner_.filePath("libopus.so.0").toStdString() + " nicht ladbar (" +
                  lauf.zeilen[1].section('(', 1).section(')', 0, 0).toStdString() + "). Paket libopus0 fehlt.");
    EXPECT_EQ(lauf.zeilen[2], "selftest ok: pcm");
}

// A mistyped option opens no window: the mistake and where the help is, with the status of a wrong
// call. The help itself speaks one language.
TEST(Aufruf, FalscheOptionUndHilfe) {
    QProcess prozess;
    prozess.start(DOVODERU_PROGRAMM, {"--selftset"});
    // A timeout here means the program went on instead of stopping at the unknown option.
    ASSERT_TRUE(prozess.waitForFinished(10000)) << "the window opened";
    // Status 2 marks the wrong call; the message goes only to standard error.
    EXPECT_EQ(prozess.exitCode(), 2);
    EXPECT_EQ(prozess.readAllStandardOutput(), "");
    EXPECT_EQ(prozess.readAllStandardError().toStdString(),
              "dovoderu: unbekannte Option '--selftset'\nAufruf und Optionen: dovoderu --help\n");

    prozess.start(DOVODERU_PROGRAMM, {"--help"});
    ASSERT_TRUE(prozess.waitForFinished(10000));
    EXPECT_EQ(prozess.exitCode(), 0);
    const QString hilfe = QString::fromUtf8(prozess.readAllStandardOutput());
    EXPECT_TRUE(hilfe.contains("Aufruf: dovoderu [--selftest | --version | --help]\n")) << hilfe.toStdString();
    // The help must not fall back to English headings.
    for (const char* englisch : {"Usage", "Options"}) EXPECT_FALSE(hilfe.contains(englisch)) << englisch;
}

}  // namespace
