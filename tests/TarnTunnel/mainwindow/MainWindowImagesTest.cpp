#include "TarnTunnel/mainwindow/MainWindowImages.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace tarn;

TEST(MainWindowImages, EveryImageLoadsOnceAndDrawsSomething)
{
    struct Case
    {
        const char *name;
        const QIcon &(*image)();
    };
    const Case cases[] = {
        {"sidebar tag", sidebarTagImage},   {"untagged placeholder", untaggedPlaceholderImage},
        {"gear", actionGearImage},          {"pin", actionPinImage},
        {"unpin", actionUnpinImage},        {"trash", actionTrashImage},
        {"duplicate", actionDuplicateImage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QIcon &icon = c.image();
        EXPECT_EQ(&c.image(), &icon);
        for (const int size : {16, 32}) {
            const QImage image = icon.pixmap(size, size).toImage();
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(size, size));
            int drawn = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    drawn += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
            // A line drawing: some pixels, far from all.
            EXPECT_GT(drawn, size * size / 20);
            EXPECT_LT(drawn, size * size * 3 / 4);
        }
    }
}

TEST(MainWindowImagesDeathTest, AMissingImageStopsTheProgramWithItsName)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(namedImage(QStringLiteral("no-such-image")), "no-such-image");
}
