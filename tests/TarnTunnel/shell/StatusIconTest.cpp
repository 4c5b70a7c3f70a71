// The tray icon's rule over the summary state, on virtual time, the twelve icons, and the tray item following the
// appearance.
#include "TarnTunnel/shell/StatusIcons.h"

#include "Misc/Dispatch/MainQueue.h"
#include "MiscWidgets/Appearance.h"
#include "TarnTunnel/session/HelpLinks.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/shell/StatusItem.h"
#include "tests/TarnTunnel/shell/ShellFixture.h"

#include "Palettes.h"
#include "TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

// The StatusIcon argument of each recorded iconChanged emission is collected in order, so a test
// can compare the whole sequence at once.
std::vector<StatusIcon> shown(const QSignalSpy &spy)
{
    std::vector<StatusIcon> icons;
    for (const QList<QVariant> &call : spy)
        icons.push_back(call.at(0).value<StatusIcon>());
    return icons;
}

TEST(StatusIconAnimator, BusyRollsTheThreeFramesFromAtOnceUntilTheSummarySettles)
{
    // On the virtual clock, timers fire only inside advance, so each frame's timing is exact.
    dispatch::ScopedVirtualClock clock;
    StatusIconAnimator animator;
    QSignalSpy spy(&animator, &StatusIconAnimator::iconChanged);
    using I = StatusIcon;

    // someBusy emits connecting1 at once, before any time passes. Each 500 ms step then moves to
    // the next frame and wraps from connecting3 back to connecting1, so three steps make four
    // emissions.
    animator.setSummaryState(SessionContainer::someBusy);
    EXPECT_EQ(shown(spy), std::vector<I>{I::connecting1});
    clock.advance(500ms);
    clock.advance(500ms);
    clock.advance(500ms);
    EXPECT_EQ(shown(spy), (std::vector<I>{I::connecting1, I::connecting2, I::connecting3, I::connecting1}));
    // A second busy summary while rolling changes nothing.
    animator.setSummaryState(SessionContainer::someBusy);
    // 499 ms stops just short of the next frame, so any emission here could only come from the
    // repeated busy summary.
    clock.advance(499ms);
    EXPECT_EQ(spy.count(), 4);

    spy.clear();
    // Leaving busy emits one icon and stops the timer. A pending count of zero, and 2 s passing
    // with no further emission, show that no frame is left queued.
    animator.setSummaryState(SessionContainer::someConnected);
    EXPECT_EQ(shown(spy), std::vector<I>{I::connected});
    EXPECT_FALSE(animator.isRolling());
    EXPECT_EQ(clock.clock().pendingCount(), 0u) << "the timer is gone";
    clock.advance(2s);
    EXPECT_EQ(spy.count(), 1);

    animator.setSummaryState(SessionContainer::allIdle);
    EXPECT_EQ(animator.icon(), I::disconnected);
    animator.setSummaryState(SessionContainer::someBusy);
    EXPECT_EQ(animator.icon(), I::connecting1);
    // A summary of 0 shows disconnected, the same as allIdle.
    animator.setSummaryState(0);
    EXPECT_EQ(animator.icon(), I::disconnected);
    EXPECT_EQ(clock.clock().pendingCount(), 0u);

    // A connected tunnel that lacks something marks the connected drawing; it does not stop the rolling.
    animator.setShortfall(true);
    EXPECT_EQ(animator.icon(), I::disconnected);
    animator.setSummaryState(SessionContainer::someConnected);
    EXPECT_EQ(animator.icon(), I::shortfall);
    animator.setSummaryState(SessionContainer::someBusy);
    EXPECT_EQ(animator.icon(), I::connecting1);
    animator.setShortfall(false);
    EXPECT_EQ(animator.icon(), I::connecting1);
    animator.setShortfall(true);
    animator.setSummaryState(SessionContainer::someConnected);
    EXPECT_EQ(animator.icon(), I::shortfall);
    animator.setShortfall(false);
    EXPECT_EQ(animator.icon(), I::connected);
}

// Six icons in a light and a dark variant make twelve pictures. Equal cache keys on repeated calls
// show that statusIcon hands back the same QIcon for a given icon and variant.
TEST(StatusIcons, EachOfTheTwelveDrawsAndTheLightAndDarkOnesDiffer)
{
    using I = StatusIcon;
    std::vector<qint64> keys;
    for (const I icon : {I::connected, I::disconnected, I::connecting1, I::connecting2, I::connecting3, I::shortfall}) {
        const QImage light = statusIcon(icon, false).pixmap(22, 22).toImage();
        const QImage dark = statusIcon(icon, true).pixmap(22, 22).toImage();
        ASSERT_FALSE(light.isNull());
        EXPECT_NE(light, dark);
        keys.push_back(statusIcon(icon, false).cacheKey());
        // Kept for the run.
        EXPECT_EQ(statusIcon(icon, true).cacheKey(), statusIcon(icon, true).cacheKey());
    }
    // The six are different pictures.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // keys only supplies the count of six. Each pair of values 0 through 5 is compared by
        // rendered pixels, not by key.
        for (std::size_t j = i + 1; j < keys.size(); ++j)
            EXPECT_NE(statusIcon(StatusIcon(i), false).pixmap(22, 22).toImage(),
                      statusIcon(StatusIcon(j), false).pixmap(22, 22).toImage());
    }
}

} // namespace

// Each of the two panel colours, both variants and all six icons is painted onto an opaque 22x22
// image filled with the panel colour. strongestContrast must find a pixel at least 3.0 from the
// panel, so either variant has to work on either panel.
TEST(StatusIcons, EveryIconStandsOutOnALightPanelAndOnADarkOne)
{
    // The panel's colour is the desktop's, whatever the application's palette says.
    using I = StatusIcon;
    for (const QColor panel : {QColor(0xf0, 0xf0, 0xf0), QColor(0x30, 0x30, 0x30)}) {
        for (const bool dark : {false, true}) {
            for (const I icon : {I::connected, I::disconnected, I::connecting1, I::connecting2, I::connecting3, I::shortfall}) {
                SCOPED_TRACE(panel.name().toStdString() + (dark ? " dark " : " light ") + std::to_string(int(icon)));
                QImage shown(22, 22, QImage::Format_RGB32);
                shown.fill(panel);
                QPainter painter(&shown);
                statusIcon(icon, dark).paint(&painter, shown.rect());
                painter.end();
                EXPECT_GE(test::strongestContrast(shown, shown.rect(), panel), 3.0);
            }
        }
    }
}

namespace {

// A tray host that keeps the icon it was given last.
class IconTray final : public TrayAdapter
{
public:
    // IconTray stores what StatusItem last set, so the test reads the icon and tooltip straight
    // from these fields.
    void setIcon(const QIcon &icon) override { this->icon = icon; }
    void setToolTip(const QString &title, const QString &text) override
    {
        toolTipTitle = title;
        toolTip = text;
    }
    void setMenu(QMenu *) override {}
    void show() override {}
    bool usesStatusNotifier() const override { return true; }

    QIcon icon;
    QString toolTipTitle;
    QString toolTip;
};

using StatusItemTest = test::ShellStoreTest;

} // namespace

// underEachPalette applies each named palette in turn. The window colour's lightness below 128
// must agree with isDarkAppearance. The tray must already hold that appearance's disconnected
// icon, with no session change in between.
TEST_F(StatusItemTest, ASwitchBetweenLightAndDarkShowsAtOnceWithoutAChangeOfState)
{
    makeSessions();
    auto owned = std::make_unique<IconTray>();
    IconTray *tray = owned.get();
    StatusItem item(std::move(owned), view(), *sessions, {});
    test::underEachPalette([&](const test::NamedPalette &shown) {
        SCOPED_TRACE(shown.name);
        const bool dark = shown.palette.color(QPalette::Window).lightness() < 128;
        ASSERT_EQ(isDarkAppearance(), dark);
        EXPECT_EQ(tray->icon.cacheKey(), statusIcon(StatusIcon::disconnected, dark).cacheKey());
    });
}

// The tooltip names the application and says how many tunnels are connected; while tunnels are down and retrying
// (waiting for a retry or in a retry's run), it says how many on a line of its own.
TEST_F(StatusItemTest, TheTooltipCountsTheConnectedTunnelsAndThoseDownAndRetrying)
{
    // web and db get three retry attempts and cache gets none. They are saved before makeSessions
    // so the container builds a session for each.
    dispatch::ScopedVirtualClock clock;
    Profile *web = tunnel(QStringLiteral("web"));
    Profile *db = tunnel(QStringLiteral("db"));
    Profile *cache = tunnel(QStringLiteral("cache"));
    for (Profile *profile : {web, db})
        profile->setRetryAttempts(3);
    view().save();
    makeSessions();
    auto owned = std::make_unique<IconTray>();
    IconTray *tray = owned.get();
    StatusItem item(std::move(owned), view(), *sessions, {});
    EXPECT_EQ(tray->toolTipTitle, appDisplayName());
    EXPECT_EQ(tray->toolTip, u"No tunnels connected"_qs);
    // dropped takes a session through a run that connects and then ends with exit 255. With
    // retries set, the session then waits for a retry, which the tooltip counts on its second
    // line. processEvents lets queued work settle before the state is summed up again.
    const auto dropped = [&](Profile *profile) {
        TunnelSession &session = sessionOf(profile);
        session.connect();
        session.reportConnected();
        session.reportExit(255);
        session.runDidEnd();
        test::processEvents();
        sessions->updateCurrentState();
    };

    sessionOf(cache).connect();
    sessionOf(cache).reportConnected();
    sessions->updateCurrentState();
    EXPECT_EQ(tray->toolTip, u"1 tunnel connected"_qs);
    dropped(web);
    EXPECT_EQ(tray->toolTip, u"1 tunnel connected\n1 tunnel down, retrying"_qs);
    dropped(db);
    EXPECT_EQ(tray->toolTip, u"1 tunnel connected\n2 tunnels down, retrying"_qs);
    // Advancing by the retry delay starts the retries' runs, so web is connecting again. It still
    // counts as down and retrying until it reports connected.
    clock.advance(std::chrono::seconds(SecureSession::retryDelaySeconds));
    test::processEvents();
    ASSERT_EQ(sessionOf(web).lastState(), SessionState::connecting);
    sessions->updateCurrentState();
    EXPECT_EQ(tray->toolTip, u"1 tunnel connected\n2 tunnels down, retrying"_qs) << "a retry's run is still down";

    sessionOf(web).reportConnected();
    sessions->updateCurrentState();
    EXPECT_EQ(tray->toolTip, u"2 tunnels connected\n1 tunnel down, retrying"_qs);
    // A user disconnect ending with exit 0 brings no retry, so db leaves both counts. The retry
    // line disappears once its count is zero.
    sessionOf(db).disconnect();
    sessionOf(db).reportExit(0);
    sessionOf(db).runDidEnd();
    sessions->updateCurrentState();
    EXPECT_EQ(tray->toolTip, u"2 tunnels connected"_qs);
    for (Profile *profile : {web, cache}) {
        sessionOf(profile).disconnect();
        sessionOf(profile).reportExit(0);
        sessionOf(profile).runDidEnd();
    }
    sessions->updateCurrentState();
    EXPECT_EQ(tray->toolTip, u"No tunnels connected"_qs);
    EXPECT_EQ(tray->toolTipTitle, appDisplayName());
}

// The tray's icon shows a connected tunnel whose forwarding ssh could not set up, as its row and menu item do; a line
// ssh wrote before the login was through is no such thing.
TEST_F(StatusItemTest, AConnectedTunnelThatLacksAForwardingMarksTheIcon)
{
    Profile *web = tunnel(QStringLiteral("web"));
    view().save();
    makeSessions();
    auto owned = std::make_unique<IconTray>();
    IconTray *tray = owned.get();
    StatusItem item(std::move(owned), view(), *sessions, {});
    // shows lets events settle, sums up the state again, and compares the tray icon's cache key
    // with statusIcon's for the current appearance. This relies on statusIcon returning the same
    // QIcon on each call.
    const auto shows = [&](StatusIcon icon) {
        test::processEvents();
        sessions->updateCurrentState();
        return tray->icon.cacheKey() == statusIcon(icon, isDarkAppearance()).cacheKey();
    };
    TunnelSession &session = sessionOf(web);
    session.connect();
    // Errors logged before reportConnected, a refused connection and a rejected password, do not
    // count as a shortfall, so the icon stays connected.
    session.log(spdlog::level::err, QStringLiteral("ssh: connect to host 192.0.2.1 port 22: Connection refused"));
    session.reportAuthenticating();
    session.log(spdlog::level::err, QStringLiteral("Permission denied, please try again."));
    session.reportAuthMethod(QStringLiteral("password"));
    session.reportConnected();
    EXPECT_TRUE(shows(StatusIcon::connected));
    EXPECT_FALSE(session.connectedShortfall());

    // The forwarding failure is logged after the login is through, so it becomes
    // connectedShortfall's text and the tray switches to the shortfall icon.
    session.log(spdlog::level::err, QStringLiteral("Could not request local forwarding."));
    EXPECT_TRUE(shows(StatusIcon::shortfall));
    EXPECT_EQ(session.connectedShortfall(), QStringLiteral("Could not request local forwarding."));

    // The next run sets the forwarding up.
    session.disconnect();
    // A new run clears the previous run's shortfall; without a forwarding error it shows plain
    // connected again.
    session.reportExit(0);
    session.runDidEnd();
    session.connect();
    session.reportAuthenticating();
    session.reportAuthMethod(QStringLiteral("publickey"));
    session.reportConnected();
    EXPECT_TRUE(shows(StatusIcon::connected));
}
