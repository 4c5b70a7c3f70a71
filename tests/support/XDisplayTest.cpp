// A private X display leaves nothing in /tmp once it goes: a lock file left there would keep its number taken.
#include "XDisplay.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(XDisplay, AnEndedDisplayLeavesNoLockFileOrSocket)
{
    QString number;
    {
        tarn::test::XDisplay display;
        ASSERT_TRUE(display.isRunning()) << display.errorString().toStdString();
        number = display.name().mid(1);
        ASSERT_TRUE(QFile::exists(u"/tmp/.X11-unix/X" + number));
    }
    EXPECT_FALSE(QFile::exists(u"/tmp/.X" + number + u"-lock"));
    EXPECT_FALSE(QFile::exists(u"/tmp/.X11-unix/X" + number));
}

} // namespace
