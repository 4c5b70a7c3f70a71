/*
 * Checks BezelNotification's timing, placement and lifetime under a virtual clock, so every fade
 * and interval is exact to the millisecond. As the cases show, a show fades in over 100 ms, holds
 * for the dismiss interval if one was given, then fades out over 500 ms and runs its completion. A
 * new show replaces the earlier show's timer and completion, and dismiss starts the fade-out from
 * full opacity. Other cases cover placement against a reference widget or main window content,
 * runModal, and the overlay widget being deleted together with the bezel.
 */
#include "MiscWidgets/BezelNotification.h"

#include "Misc/Dispatch/MainQueue.h"
#include "TestSupport.h"

#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using namespace tarn;

namespace {

class BezelNotificationTest : public ::testing::Test
{
protected:
    // Declared first, so the virtual clock is in place before the window and every bezel a case
    // creates.
    dispatch::ScopedVirtualClock clock;
    QWidget window;

    BezelNotificationTest()
    {
        // The window is shown and its events are processed, so its 800x600 geometry is settled
        // before any placement is checked.
        window.resize(800, 600);
        window.show();
        test::processEvents();
    }
};

TEST_F(BezelNotificationTest, ASecondShowCancelsTheFirstOnesTimerAndCompletion)
{
    BezelNotification bezel(&window, QStringLiteral("Copied"), 2s);
    std::vector<int> completed;
    bezel.show([&] { completed.push_back(1); });
    clock.advance(50ms);
    EXPECT_GT(bezel.opacity(), 0.0);
    EXPECT_LT(bezel.opacity(), 1.0);
    // The second show comes at 50 ms, while the first fade-in is half done. Its fade-in ends at
    // 150 ms and it holds until 2150 ms, so at 2149 ms the bezel is still fully shown even though
    // the first show's timer would have fired at 2050 ms.
    bezel.show([&] { completed.push_back(2); });
    // The second fade-in ends 100 ms after it began; its timer fires 2 s later, then 500 ms of fade-out.
    clock.advance(100ms);
    EXPECT_EQ(bezel.opacity(), 1.0);
    clock.advance(2s - 1ms);
    EXPECT_EQ(bezel.opacity(), 1.0) << "the first show's timer would have fired by now";
    clock.advance(1ms + 250ms);
    EXPECT_NEAR(bezel.opacity(), 0.5, 0.05);
    EXPECT_TRUE(completed.empty());
    clock.advance(250ms);
    EXPECT_EQ(completed, std::vector<int>{2});
    // isVisible reports the faded state, while the overlay widget itself stays shown.
    EXPECT_FALSE(bezel.isVisible()) << "faded although still shown";
    EXPECT_TRUE(bezel.widget()->isVisible());
    clock.advance(10s);
    EXPECT_EQ(completed, std::vector<int>{2});
}

TEST_F(BezelNotificationTest, DismissDuringTheFadeInJumpsToFullOpacityThenFadesOutWithoutCompletion)
{
    BezelNotification bezel(&window, QStringLiteral("Saved"), 2s);
    bool completed = false;
    bezel.show([&] { completed = true; });
    clock.advance(40ms);
    // Dismissed 40 ms into the fade-in: opacity jumps to 1 and the 500 ms fade-out starts from
    // there, so 250 ms later it is about 0.5.
    bezel.dismiss();
    EXPECT_EQ(bezel.opacity(), 1.0);
    clock.advance(250ms);
    EXPECT_NEAR(bezel.opacity(), 0.5, 0.05);
    clock.advance(250ms);
    EXPECT_EQ(bezel.opacity(), 0.0);
    EXPECT_FALSE(bezel.isVisible());
    clock.advance(5s);
    EXPECT_FALSE(completed);
    EXPECT_EQ(bezel.opacity(), 0.0) << "no timer of the dismissed show fades it in or out again";
}

TEST_F(BezelNotificationTest, DismissWithoutAShowOrTwiceDoesNothing)
{
    // No dismiss interval is given, so after the fade-in the bezel stays up until it is dismissed.
    BezelNotification bezel(&window, QStringLiteral("Nothing"));
    bezel.dismiss();
    EXPECT_FALSE(bezel.isVisible());
    EXPECT_EQ(bezel.opacity(), 0.0);

    bezel.show();
    clock.advance(100ms);
    clock.advance(1h);
    EXPECT_TRUE(bezel.isVisible()) << "without a dismiss interval it stays";
    bezel.dismiss();
    clock.advance(200ms);
    const double midway = bezel.opacity();
    // The first dismiss started the fade-out at 0 ms; the remaining 300 ms finish the 500 ms only
    // because the second call did not restart it.
    bezel.dismiss();
    EXPECT_EQ(bezel.opacity(), midway) << "a second dismiss does not restart the fade";
    clock.advance(300ms);
    EXPECT_FALSE(bezel.isVisible());
}

TEST_F(BezelNotificationTest, AShowOnScreenKeepsItsPlaceAndAFadedOneIsCentredAgain)
{
    BezelNotification bezel(&window, QStringLiteral("Here"), 1s);
    bezel.show();
    const QPoint centred = bezel.widget()->pos();
    EXPECT_EQ(centred.x(), (window.width() - bezel.widget()->width()) / 2);
    EXPECT_LT(centred.y(), (window.height() - bezel.widget()->height()) / 2) << "a little above the middle";
    clock.advance(50ms);
    bezel.widget()->move(5, 5);
    bezel.show();
    EXPECT_EQ(bezel.widget()->pos(), QPoint(5, 5));
    // The second show came at 50 ms, so the fade-out ends 100 + 1000 + 500 ms after it. Only then
    // is the bezel centred again.
    clock.advance(100ms + 1s + 500ms); // the second fade-in, the interval, the fade-out
    ASSERT_FALSE(bezel.isVisible());
    bezel.show();
    EXPECT_EQ(bezel.widget()->pos(), centred);
}

TEST_F(BezelNotificationTest, PlacementsRelativeToTheReference)
{
    BezelNotification bezel(&window, QStringLiteral("Placed"));
    const int w = bezel.widget()->width();
    const int h = bezel.widget()->height();
    // The size of the text plus 10 px on each side.
    EXPECT_GT(w, 20);
    EXPECT_GT(h, 20);
    struct Case
    {
        BezelNotification::Location location;
        QPoint origin;
    };
    // topRight is inset 20 px from the right and top edges. center sits at half the window size
    // minus half the bezel. bottomCenter is 20 px plus one more bezel height above the bottom
    // edge, so y is 600 - 20 - 2h.
    const Case cases[] = {
        {BezelNotification::Location::topRight, QPoint(800 - 20 - w, 20)},
        {BezelNotification::Location::center, QPoint(400 - w / 2, 300 - h / 2)},
        {BezelNotification::Location::bottomCenter, QPoint(400 - w / 2, 600 - 20 - 2 * h)},
    };
    for (const Case &c : cases) {
        bezel.show(c.location, &window);
        EXPECT_EQ(bezel.widget()->pos(), c.origin);
    }

    // A main window's content lies below its menu bar.
    QMainWindow main;
    main.menuBar()->addMenu(u"File"_qs);
    main.setCentralWidget(new QWidget);
    main.resize(500, 400);
    main.show();
    test::processEvents();
    const QRect content(main.centralWidget()->pos(), main.centralWidget()->size());
    ASSERT_GT(content.top(), 0);
    bezel.show(BezelNotification::Location::topRight, &main);
    EXPECT_EQ(bezel.widget()->parentWidget(), &main);
    // content.right() + 1 is the right edge of the central widget in the main window's
    // coordinates, and content.top() lies below the menu bar.
    EXPECT_EQ(bezel.widget()->pos(), QPoint(content.right() + 1 - 20 - w, content.top() + 20));

    // Another window becomes the host.
    QWidget other;
    other.resize(300, 200);
    other.show();
    // Showing against another window makes that window the bezel's parent and places it within
    // that window's 300x200 size.
    bezel.show(BezelNotification::Location::topRight, &other);
    EXPECT_EQ(bezel.widget()->parentWidget(), &other);
    EXPECT_EQ(bezel.widget()->pos(), QPoint(300 - 20 - w, 20));
    EXPECT_TRUE(bezel.widget()->isVisible());
}

TEST_F(BezelNotificationTest, AModalBezelReturnsAfterItsIntervalAndTheFades)
{
    BezelNotification bezel(&window, QStringLiteral("Modal"), 1s);
    bool stillRunning = false;
    // The timer runs inside runModal's loop. With a 1 s interval the whole run takes 100 + 1000 +
    // 500 = 1600 ms, so at 1599 ms it is still visible and the last millisecond ends it.
    QTimer::singleShot(0, [&] {
        clock.advance(1599ms);
        stillRunning = bezel.opacity() > 0;
        clock.advance(1ms);
    });
    EXPECT_EQ(bezel.runModal(), 0);
    EXPECT_TRUE(stillRunning);
    EXPECT_FALSE(bezel.isVisible());
}

TEST_F(BezelNotificationTest, AModalBezelWithoutIntervalReturnsAfterDismiss)
{
    BezelNotification bezel(&window, QStringLiteral("Until dismissed"));
    bool upAfterAnHour = false;
    // With no interval, an hour changes nothing; only a dismiss and its 500 ms fade-out let
    // runModal return.
    QTimer::singleShot(0, [&] {
        clock.advance(1h);
        upAfterAnHour = bezel.isVisible();
        bezel.dismiss();
        clock.advance(500ms);
    });
    EXPECT_EQ(bezel.runModal(), 0);
    EXPECT_TRUE(upAfterAnHour);
    EXPECT_FALSE(bezel.isVisible());
}

TEST_F(BezelNotificationTest, TheOverlayGoesWithTheBezel)
{
    QPointer<QWidget> overlay;
    {
        BezelNotification bezel(&window, QStringLiteral("Short-lived"), 1s);
        bezel.show();
        overlay = bezel.widget();
        EXPECT_EQ(bezel.string(), QStringLiteral("Short-lived"));
        const int before = overlay->width();
        bezel.setString(QStringLiteral("A much longer line of text"));
        EXPECT_GT(overlay->width(), before);
    }
    // The QPointer turned null, which shows that destroying the bezel deleted the overlay widget.
    // The 5 s advance then runs anything the bezel left scheduled, after the bezel is gone.
    EXPECT_TRUE(overlay.isNull());
    clock.advance(5s); // nothing scheduled by the bezel runs any more
}

} // namespace
