// The connection log popup of the real main window on a private X server, driven by real key and mouse events
// (xdotool): each way of closing it closes it and gives the pointer and keyboard back (another client can grab
// them), a click on Log while it is open only closes it, it stays on the screen when the window is at the screen's
// edge, and a window that goes with the popup open takes the popup along.
#include "TarnTunnel/mainwindow/ConnectionLogView.h"
#include "TarnTunnel/mainwindow/MainWindow.h"
#include "TarnTunnel/mainwindow/ManageProfilesWidget.h"
#include "TarnTunnel/mainwindow/TunnelInfoWidget.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"
#include "tests/support/ScriptedPrompter.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XDisplay.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using namespace tarn;

namespace {

class LogPopupOnX : public tarn::testing::ProfileStoreTest
{
public:
    LogPopupOnX()
    {
        Profile *profile = addProfile(QStringLiteral("db"));
        view().save();
        uuid = profile->uuid();
        container = std::make_unique<SessionContainer>(view(), test::fakeSessionFactory(records));
        window = std::make_unique<MainWindow>(stack(), *container);
    }
    ~LogPopupOnX() override
    {
        window.reset();
        settle();
    }

    // The window at `position`, its tunnel selected.
    void showWindowAt(const QPoint &position)
    {
        window->resize(1000, 640);
        window->move(position);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->selectProfile(uuid);
        settle();
        ASSERT_EQ(pane().profile() ? pane().profile()->uuid() : QUuid(), uuid);
    }

    TunnelInfoWidget &pane() { return *window->manageProfiles()->infoPane(); }
    static QPoint centreOf(QWidget *widget) { return widget->mapToGlobal(widget->rect().center()); }

    static bool click(const QPoint &global)
    {
        return test::mainDisplay().xdotool({QStringLiteral("mousemove"), QString::number(global.x()),
                                            QString::number(global.y()), QStringLiteral("click"),
                                            QStringLiteral("1")});
    }
    static bool key(const QString &keys) { return test::mainDisplay().xdotool({QStringLiteral("key"), keys}); }

    // Clicks Log for real and waits for the popup to be on the screen, holding the input.
    ConnectionLogPopup *openByClick()
    {
        EXPECT_TRUE(click(centreOf(pane().logButton())));
        EXPECT_TRUE(test::waitUntil([this] { return pane().logPopup() && pane().logPopup()->isVisible(); }));
        ConnectionLogPopup *popup = pane().logPopup();
        if (popup) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(popup));
        }
        return popup;
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i) {
            test::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    test::ScriptedPrompter prompter;
    QUuid uuid;
    QHash<QUuid, std::shared_ptr<test::LauncherRecord>> records;
    std::unique_ptr<SessionContainer> container;
    std::unique_ptr<MainWindow> window;
};

TEST_F(LogPopupOnX, EachWayOfClosingClosesItAndGivesTheInputBack)
{
    showWindowAt(QPoint(40, 40));
    struct Case
    {
        const char *what;
        std::function<bool(LogPopupOnX &)> close;
    };
    const Case cases[] = {
        {"Escape", [](LogPopupOnX &) { return key(QStringLiteral("Escape")); }},
        {"Ctrl+W", [](LogPopupOnX &) { return key(QStringLiteral("ctrl+w")); }},
        {"a click in the window",
         [](LogPopupOnX &t) { return click(t.window->mapToGlobal(QPoint(20, t.window->height() - 20))); }},
        {"a click on the desktop", [](LogPopupOnX &) { return click(QPoint(1270, 1010)); }},
        {"a click on Log", [](LogPopupOnX &t) { return click(centreOf(t.pane().logButton())); }},
    };
    ASSERT_TRUE(test::mainDisplay().canGrabInput());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<ConnectionLogPopup> popup = openByClick();
        ASSERT_TRUE(popup);
        EXPECT_FALSE(test::mainDisplay().canGrabInput()) << "the open popup holds the pointer and the keyboard";

        ASSERT_TRUE(c.close(*this));
        EXPECT_TRUE(test::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !popup;
        })) << "still open";
        settle();
        EXPECT_EQ(pane().logPopup(), nullptr) << "opened again";
        EXPECT_TRUE(test::waitUntil([] { return test::mainDisplay().canGrabInput(); }))
            << "a grab outlived the popup";
    }
}

TEST_F(LogPopupOnX, StaysOnTheScreenAtItsEdge)
{
    // The window hangs over the screen's bottom right corner, its Log button near the edge.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    showWindowAt(QPoint(screen.right() - 760, screen.bottom() - 300));
    ASSERT_TRUE(screen.contains(centreOf(pane().logButton())));
    ConnectionLogPopup *popup = openByClick();
    ASSERT_TRUE(popup);
    EXPECT_TRUE(screen.contains(popup->frameGeometry())) << "popup " << popup->frameGeometry().x() << ','
                                                         << popup->frameGeometry().y() << ' '
                                                         << popup->frameGeometry().width() << 'x'
                                                         << popup->frameGeometry().height();
    EXPECT_GE(popup->width(), 320);
    EXPECT_GE(popup->height(), 120);
    ASSERT_TRUE(key(QStringLiteral("Escape")));
    EXPECT_TRUE(test::waitUntil([] { return test::mainDisplay().canGrabInput(); }));
}

TEST_F(LogPopupOnX, AWindowThatGoesWithThePopupOpenTakesItAlong)
{
    // As at quit: the window goes while the popup is open and has the keyboard; the session stays.
    showWindowAt(QPoint(40, 40));
    QPointer<ConnectionLogPopup> popup = openByClick();
    ASSERT_TRUE(popup);
    ASSERT_TRUE(popup->view()->hasFocus());
    QPointer<ConnectionLog> log = popup->view()->log().get();
    window.reset();
    settle();
    EXPECT_FALSE(popup);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    ASSERT_TRUE(log);
    EXPECT_EQ(log.data(), container->session(*Profile::withUUID(uuid, &view()))->connectionLog().get());
    EXPECT_TRUE(test::waitUntil([] { return test::mainDisplay().canGrabInput(); }));
}

} // namespace
