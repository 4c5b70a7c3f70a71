/*
 * Checks the main window's built-in images. Each accessor returns the same cached icon on every
 * call and draws a line drawing at 16 and 32 pixels, the image resource folder holds exactly the
 * listed SVG files, and asking for an unknown name ends the program with that name in its message.
 */
#include "TarnTunnel/mainwindow/MainWindowImages.h"

#include <QDir>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

// One built-in image: its file name and the accessor that returns it.
struct Case
{
    const char *name; // the file's, without ".svg"
    const QIcon &(*image)();
};
// Kept in file-name order, because the folder listing below is compared with this list as sorted
// by name.
const Case cases[] = {
    {"SidebarTagIcon", sidebarTagImage},
    {"UntaggedPlaceholderIcon", untaggedPlaceholderImage},
};

} // namespace

TEST(MainWindowImages, EveryImageLoadsOnceAndDrawsSomething)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QIcon &icon = c.image();
        // The same address on a second call shows that the icon is made once and returned by
        // reference.
        EXPECT_EQ(&c.image(), &icon);
        for (const int size : {16, 32}) {
            const QImage image = icon.pixmap(size, size).toImage();
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(size, size));
            // Counts pixels with any opacity as drawn.
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    drawn += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
            // A line drawing: some pixels, far from all.
            EXPECT_GT(drawn, size * size / 20);
            // At 16 pixels the drawn count must be above 12 (256/20) and below 192 (256*3/4).
            EXPECT_LT(drawn, size * size * 3 / 4);
        }
    }
}

// The program carries no image that nothing shows.
TEST(MainWindowImages, EveryBuiltInImageIsOneTheWindowShows)
{
    (void)sidebarTagImage(); // registers the built-in images
    QStringList named;
    for (const Case &c : cases)
        named.append(QLatin1String(c.name) + QStringLiteral(".svg"));
    // Equality means no image file exists beyond those listed, and no listed file is missing.
    EXPECT_EQ(QDir(QStringLiteral(":/images")).entryList(QDir::Files, QDir::Name), named);
}

TEST(MainWindowImagesDeathTest, AMissingImageStopsTheProgramWithItsName)
{
    // The threadsafe style runs the death statement in a freshly started copy of the test program,
    // which suits a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(namedImage(QStringLiteral("no-such-image")), "no-such-image");
}
