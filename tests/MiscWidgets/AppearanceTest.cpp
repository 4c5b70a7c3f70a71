/*
 * Checks that isDarkAppearance follows the lightness of the application palette's Window colour
 * each time the palette changes, with the boundary between grey 127 (dark) and 128 (light). It
 * also checks that setUnemphasizedSelection keeps a view's inactive highlight equal to the current
 * active one after later palette changes. A fixture puts back the application palette after each
 * case.
 */
#include "MiscWidgets/Appearance.h"

#include "TestSupport.h"

#include <QApplication>
#include <QListView>
#include <QPalette>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

// Starts from the current application palette and changes only the colours that the checks look
// at. HighlightedText is set to the window colour.
QPalette paletteWithWindow(const QColor &window, const QColor &highlight)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, window);
    return palette;
}

// Puts the application's palette back after the case.
class AppearanceTest : public ::testing::Test
{
protected:
    // The palette is application-wide and outlives the case, so the destructor restores the one
    // saved when the fixture was built.
    ~AppearanceTest() override { QApplication::setPalette(m_saved); }

private:
    QPalette m_saved = QApplication::palette();
};

} // namespace

TEST_F(AppearanceTest, DarkFollowsTheLightnessOfTheWindowColourAcrossPaletteChanges)
{
    struct Case
    {
        const char *name;
        QColor window;
        bool dark;
    };
    // Greys 127 and 128 sit on either side of the dark/light boundary.
    const Case cases[] = {
        {"light grey", QColor(239, 239, 239), false},
        {"near black", QColor(30, 30, 32), true},
        {"lightness 127", QColor(127, 127, 127), true},
        {"lightness 128", QColor(128, 128, 128), false},
        {"white", Qt::white, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(paletteWithWindow(c.window, Qt::blue));
        EXPECT_EQ(isDarkAppearance(), c.dark);
    }
}

TEST_F(AppearanceTest, UnemphasizedSelectionKeepsTheActiveHighlightAfterAPaletteChange)
{
    QApplication::setPalette(paletteWithWindow(QColor(239, 239, 239), QColor(48, 140, 198)));
    QListView view;
    setUnemphasizedSelection(&view);
    // Two different highlights, so the view must follow each palette change and not just keep the
    // first colour it saw.
    for (const QColor highlight : {QColor(48, 140, 198), QColor(200, 60, 60)}) {
        SCOPED_TRACE(highlight.name().toStdString());
        QApplication::setPalette(paletteWithWindow(QColor(30, 30, 32), highlight));
        // The palette change reaches the view through events, so they are processed before its
        // palette is read.
        test::processEvents();
        const QPalette palette = view.palette();
        EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::Highlight), highlight);
        EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::HighlightedText),
                  palette.color(QPalette::Active, QPalette::HighlightedText));
    }
}
