// Runs every case inside a QApplication on a private X server (Xvfb) through Qt's xcb platform, for what only a real
// display shows: input grabs, popups, placement on a screen. Listing the cases needs no server.
#include "TestSupport.h"
#include "XDisplay.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

std::unique_ptr<tarn::test::XDisplay> display;

} // namespace

tarn::test::XDisplay &tarn::test::mainDisplay()
{
    return *display;
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Its own home and folders, as every test program: nothing the display's clients write lands in the user's.
    const tarn::test::PrivateGround ground;
    if (!::testing::GTEST_FLAG(list_tests)) {
        display = std::make_unique<tarn::test::XDisplay>();
        if (!display->isRunning()) {
            std::fprintf(stderr, "no X server: %s\n", qPrintable(display->errorString()));
            return 1;
        }
    }
    qputenv("QT_QPA_PLATFORM", display ? "xcb" : "offscreen");
    int result = 0;
    {
        // The application's connection to the server closes before the server goes.
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    display.reset();
    return result;
}
