// The window on a desktop set to large text: a 1280x1024 screen whose logical DPI is 144, as a
// desktop's text scaling sets it (Xft.dpi), which Qt turns into a device pixel ratio of 1.5. The
// screen comes from bildschirm_gross.json; the fonts are named by the test, so that the result
// does not hang on the machine's default font. The picture goes to fenster-bilder/ in the build
// tree.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>

#include "alsa/alsa_attrappe.hpp"
#include "dovoderu/fenster.hpp"
#include "heim/heim.hpp"
#include "fenster_zugang.hpp"

namespace tolven::dovoderu {
namespace {

std::string s(const QString& t) { return t.toStdString(); }

// Where a control's text does not fit, or the control is not wholly inside its parents: its name
// and what is wrong; empty when everything shows whole.
std::string abgeschnitten(QWidget& fenster) {
    std::string mangel;
    for (QWidget* w : fenster.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&fenster) || w->window() != &fenster) continue;
        QString text;
        int noetig = 0;
        int da = 0;
        if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && !label->wordWrap()) {
            text = label->text();
            noetig = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin() + std::max(label->indent(), 0);
            da = label->contentsRect().width();
        } else if (auto* knopf = qobject_cast<QAbstractButton*>(w)) {
            text = knopf->text();
            noetig = knopf->sizeHint().width();
            da = knopf->width();
        } else if (auto* feld = qobject_cast<QLineEdit*>(w)) {
            text = feld->text();
            noetig =
                feld->fontMetrics().horizontalAdvance(text) + feld->textMargins().left() + feld->textMargins().right();
            da = feld->contentsRect().width();
        } else if (auto* liste = qobject_cast<QComboBox*>(w)) {
            text = liste->currentText();
            QStyleOptionComboBox option;
            option.initFrom(liste);
            option.editable = liste->isEditable();
            const QRect feld =
                liste->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, liste);
            noetig = liste->fontMetrics().horizontalAdvance(text);
            da = feld.width();
        }
        const std::string name = s(w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName());
        if (noetig > da)
            mangel += name + " \"" + s(text) + "\": " + std::to_string(noetig) + " > " + std::to_string(da) + "\n";
        if (!text.isEmpty() && w->height() < w->fontMetrics().height())
            mangel += name + " \"" + s(text) + "\" is lower than its font\n";
        for (QWidget* p = w; p != &fenster; p = p->parentWidget()) {
            const QRect in_eltern(p->pos(), p->size());
            if (!p->parentWidget()->rect().contains(in_eltern)) {
                mangel +=
                    name + " \"" + s(text) + "\" sticks out of " + p->parentWidget()->metaObject()->className() + "\n";
                break;
            }
        }
    }
    return mangel;
}

class GrosseSchrift : public ::testing::TestWithParam<const char*> {
protected:
    hilfen::TempHeim heim_;
    hilfen::AlsaAttrappe alsa_;
};

TEST_P(GrosseSchrift, FensterPasstAufDenBildschirmUndZeigtJedenTextGanz) {
    const QFont vorher = QApplication::font();
    QApplication::setFont(QFont(GetParam()));
    // fontconfig may add the foundry: "Nimbus Sans [urw]".
    ASSERT_TRUE(QFontInfo(QApplication::font()).family().startsWith(GetParam()))
        << GetParam() << " is not installed, the font is " << s(QFontInfo(QApplication::font()).family());
    {
        Fenster f;
        FensterZugang z{f};
        auto& w = z.teile();
        f.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
        ASSERT_DOUBLE_EQ(f.devicePixelRatioF(), 1.5);
        const QRect platz = f.screen()->availableGeometry();
        for (const char* sprache : {"English", "Deutsch"}) {
            w.f_sprache->setCurrentText(sprache);
            emit w.f_sprache->activated(w.f_sprache->currentIndex());
            w.f_ruf->setText("DL1ABCDEF");
            z.takt();
            QApplication::processEvents();
            EXPECT_TRUE(platz.contains(f.frameGeometry()))
                << sprache << ": window " << f.frameGeometry().width() << "x" << f.frameGeometry().height() << " at "
                << f.x() << "," << f.y() << " on " << platz.width() << "x" << platz.height();
            EXPECT_EQ(abgeschnitten(f), "") << sprache << " " << GetParam();
            // The list gives up rows for the rest, but keeps one to read and scroll.
            EXPECT_GE(w.teilnehmerliste->viewport()->height(), TEILNEHMER_ZEILENHOEHE);
        }
        const QImage bild = f.grab().toImage();
        EXPECT_LE(bild.width(), 1280);
        EXPECT_LE(bild.height(), 1024);
        const std::filesystem::path ordner = FENSTER_BILDER_ORDNER;
        std::filesystem::create_directories(ordner);
        std::string datei = std::string("fenster-150-") + GetParam() + ".png";
        std::replace(datei.begin(), datei.end(), ' ', '_');
        EXPECT_TRUE(bild.save(QString::fromStdString((ordner / datei).string()), "PNG"));
    }
    QApplication::setFont(vorher);
}

// A wide and a narrow sans of Debian's base fonts.
INSTANTIATE_TEST_SUITE_P(, GrosseSchrift, ::testing::Values("DejaVu Sans", "Nimbus Sans"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::erase(name, ' ');
                             return name;
                         });

}  // namespace
}  // namespace tolven::dovoderu
