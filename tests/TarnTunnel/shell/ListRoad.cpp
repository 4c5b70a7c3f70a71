// The profile list of the built application under a real X display, driven with xdotool as the user drives it: a
// right click on a row outside a multi-selection opens that row's menu, which acts on the row alone, and leaves the
// selection to the commands that follow. The tunnels' states are read on the application's bus, and where the rows
// are through the accessibility interfaces on that bus.
#include "AppOutside.h"
#include "AppRun.h"

#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"

#include <QPoint>

#include <optional>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

class ListRoad : public test::AppRun
{
protected:
    void SetUp() override
    {
        AppRun::SetUp();
        if (HasFatalFailure())
            return;
        TarnPreferences().setAppIconMode(TarnPreferences::AppIconMode::dock);
        // Each knocks on a port that refuses at once: a connect shows in its state without a server.
        ProfileStack stack(ProfileStack::storeURL());
        for (const char *name : {"api", "db", "web"}) {
            auto *profile = stack.viewContext().insert<Profile>();
            profile->setName(QLatin1String(name));
            profile->setAddress(QStringLiteral("127.0.0.1"));
            profile->setPort(1);
            uuids[QLatin1String(name)] = profile->uuid().toString(QUuid::WithoutBraces).toLower();
        }
        stack.viewContext().save();
    }

    void TearDown() override
    {
        // What the application logged tells why a step had no effect.
        if (HasFailure()) {
            for (const auto &app : apps)
                fprintf(stderr, "%s\n", app->readAllStandardError().constData());
        }
        AppRun::TearDown();
    }

    QProcessEnvironment environment() const { return QProcessEnvironment::systemEnvironment(); }
    QStringList xdotool(const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral("xdotool"), arguments);
        process.waitForFinished(30000);
        return QString::fromLatin1(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
    // The visible top-level windows of the display (a popup menu is one).
    QStringList visibleWindows() const
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--maxdepth"),
                        QStringLiteral("1"), QStringLiteral("--name"), QStringLiteral(".*")});
    }
    // A menu as the display shows it: its window, its top left corner on the screen, its height.
    struct Menu
    {
        QString window;
        QPoint at;
        int height = 0;
    };
    // Right-clicks the screen at `at`, the main window having the keyboard; the menu that opened there (it is left
    // open). The click is on a row, so a menu opens: waited for without a cut-off of its own.
    std::optional<Menu> menuAt(QPoint at) const
    {
        const QStringList before = visibleWindows();
        if (!test::onMainWindow(environment(), {QStringLiteral("mousemove"), QString::number(at.x()),
                                                QString::number(at.y()), QStringLiteral("click"), QStringLiteral("3")}))
            return std::nullopt;
        Menu menu;
        test::waitUntil(
            [&] {
                for (const QString &window : visibleWindows()) {
                    if (!before.contains(window))
                        menu.window = window;
                }
                return !menu.window.isEmpty();
            },
            60s);
        if (menu.window.isEmpty())
            return std::nullopt;
        // "Position: 330,126 (screen: 0)" and "Geometry: 200x250".
        for (const QString &line : xdotool({QStringLiteral("getwindowgeometry"), menu.window})) {
            const QString value = line.trimmed().section(u' ', 1, 1);
            if (line.contains(u"Position:"))
                menu.at = QPoint(value.section(u',', 0, 0).toInt(), value.section(u',', 1, 1).toInt());
            else if (line.contains(u"Geometry:"))
                menu.height = value.section(u'x', 1, 1).toInt();
        }
        return menu;
    }
    std::map<QString, QString> states() const { return test::tunnelStates(bus.connection()); }

    std::map<QString, QString> uuids;
    test::AssistiveToolsBus assistiveTools{bus.connection(), bus.address()};
};

TEST_F(ListRoad, ARightClickOutsideTheSelectionActsOnItsRowAndLeavesTheSelection)
{
    test::showWidgetsToAssistiveTools(extraEnvironment);
    QProcess &app = start();
    ASSERT_TRUE(test::waitUntil([this] { return isServing(); }, 30s)) << app.readAllStandardError().constData();
    ASSERT_TRUE(test::waitUntil([this] { return display.isWindowShown(u"Tarn Tunnel"_qs); }, 30s));

    // db's row where the window shows it, as assistive tools read it (api, db and web listed).
    QRect db;
    std::vector<test::ShownItem> items;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            items = test::shownListItems(bus.connection());
            const QStringList texts = test::textsOf(items);
            const auto at = texts.indexOf(u"db"_qs);
            if (at < 0 || !texts.contains(u"api"_qs) || !texts.contains(u"web"_qs))
                return false;
            db = items[size_t(at)].onScreen;
            return true;
        },
        30s))
        << qPrintable(test::textsOf(items).join(u", "));
    ASSERT_FALSE(db.isEmpty());

    // api and web selected with the keyboard: the first letter, then the current row moves on and is toggled.
    ASSERT_TRUE(test::typeKeys(environment(), {QStringLiteral("a"), QStringLiteral("ctrl+Down"),
                                               QStringLiteral("ctrl+Down"), QStringLiteral("ctrl+space")}));
    // db's menu: its first entry, Connect, clicked, acts on db.
    const auto menu = menuAt(db.center());
    ASSERT_TRUE(menu) << "no menu on db's row";
    xdotool({QStringLiteral("mousemove"), QString::number(menu->at.x() + 30), QString::number(menu->at.y() + 12),
             QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(test::waitUntil([&] { return test::isStarted(states()[uuids[u"db"_qs]]); }, 30s))
        << "the menu did not connect the clicked row";
    // Ctrl+Return then connects the selection the user made.
    ASSERT_TRUE(test::typeKeys(environment(), {QStringLiteral("ctrl+Return")}));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            auto now = states();
            return test::isStarted(now[uuids[u"api"_qs]]) && test::isStarted(now[uuids[u"web"_qs]]);
        },
        30s))
        << "the selection did not connect";
    EXPECT_TRUE(test::isStarted(states()[uuids[u"db"_qs]]));
}

} // namespace
