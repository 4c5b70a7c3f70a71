#pragma once

// A running tarn-tunnel as the user and their scripts reach it from outside: the tunnels' states on its bus, what its
// window lists as assistive tools read it, and keys and clicks on its window through xdotool on its display.

#include "TarnTunnel/shell/ScriptingService.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace tarn::test {

inline const QString notConnected = QStringLiteral("Not Connected");

// A tunnel was asked to connect: it has a session (an empty state has none) that has left Not Connected.
inline bool isStarted(const QString &state)
{
    return !state.isEmpty() && state != notConnected;
}

// Each tunnel's State by its UUID (lower case), as the application's bus shows them; empty when it does not answer.
inline std::map<QString, QString> tunnelStates(const QDBusConnection &connection)
{
    static const bool registered = [] {
        qDBusRegisterMetaType<ScriptTunnel>();
        qDBusRegisterMetaType<ScriptTunnelList>();
        return true;
    }();
    Q_UNUSED(registered);
    const QString service = QStringLiteral("io.tarnssh.TarnTunnel");
    std::map<QString, QString> states;
    QDBusInterface root(service, QStringLiteral("/io/tarnssh/TarnTunnel"), QStringLiteral("io.tarnssh.TarnTunnel1"),
                        connection);
    const QDBusReply<ScriptTunnelList> tunnels = root.call(QStringLiteral("ListTunnels"));
    if (!tunnels.isValid())
        return states;
    for (const ScriptTunnel &tunnel : tunnels.value()) {
        QDBusInterface object(service, tunnel.path.path(), QStringLiteral("io.tarnssh.TarnTunnel1.Tunnel"), connection);
        states[tunnel.uuid.toLower()] = object.property("State").toString();
    }
    return states;
}

// The desktop's bus for assistive tools, as a private session bus stands for it: "org.a11y.Bus" on that bus names the
// bus itself. An application started while it lives, with showWidgetsToAssistiveTools, then shows its widgets there
// as it does to a screen reader, and the test reads what its windows show, where.
class AssistiveToolsBus : public QDBusVirtualObject
{
public:
    AssistiveToolsBus(QDBusConnection connection, QString address)
        : m_connection(std::move(connection))
        , m_address(std::move(address))
    {
        EXPECT_TRUE(m_connection.registerVirtualObject(QLatin1String(path), this));
        EXPECT_TRUE(m_connection.registerService(QLatin1String(name)));
    }
    ~AssistiveToolsBus() override
    {
        m_connection.unregisterService(QLatin1String(name));
        m_connection.unregisterObject(QLatin1String(path));
    }
    AssistiveToolsBus(const AssistiveToolsBus &) = delete;
    AssistiveToolsBus &operator=(const AssistiveToolsBus &) = delete;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QLatin1String("GetAddress"))
            return false;
        connection.send(message.createReply(m_address));
        return true;
    }

private:
    static constexpr char name[] = "org.a11y.Bus";
    static constexpr char path[] = "/org/a11y/bus";
    QDBusConnection m_connection;
    QString m_address;
};

// Has the application started with `environment` show its widgets to assistive tools whether or not a screen reader
// asks for them (see AssistiveToolsBus).
inline void showWidgetsToAssistiveTools(QProcessEnvironment &environment)
{
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
}

// An item of a list in the application's windows, as assistive tools read it: its text and its place on the screen.
struct ShownItem
{
    QString text;
    QRect onScreen;
};

// The items of the lists the application's windows show now (an application started with
// showWidgetsToAssistiveTools while an AssistiveToolsBus lives), read through the accessibility interfaces on
// `connection`'s bus.
inline std::vector<ShownItem> shownListItems(const QDBusConnection &connection)
{
    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    const auto call = [&](const QString &service, const QString &path, const QString &interface,
                          const QString &method, const QVariantList &arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return connection.call(message, QDBus::Block, 20000);
    };
    const auto children = [&](const QString &service, const QString &path) {
        std::vector<QString> paths;
        const QDBusMessage reply = call(service, path, accessible, QStringLiteral("GetChildren"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return paths;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString owner;
            QDBusObjectPath child;
            list.beginStructure();
            list >> owner >> child;
            list.endStructure();
            paths.push_back(child.path());
        }
        list.endArray();
        return paths;
    };
    // The application's own connection for assistive tools is the one that answers for the accessible root.
    const QString root = QStringLiteral("/org/a11y/atspi/accessible/root");
    std::vector<ShownItem> items;
    const auto names = connection.interface()->registeredServiceNames();
    for (const QString &service : names.value()) {
        // This process's own connections cannot answer while it waits here.
        if (!service.startsWith(u':')
            || connection.interface()->servicePid(service).value() == uint(QCoreApplication::applicationPid()))
            continue;
        std::function<void(const QString &, int)> walk = [&](const QString &path, int depth) {
            const QDBusMessage role = call(service, path, accessible, QStringLiteral("GetRoleName"));
            const QString roleName = role.arguments().isEmpty() ? QString() : role.arguments().first().toString();
            if (roleName == QStringLiteral("list item")) {
                const QDBusMessage name = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                               QStringLiteral("Get"), {accessible, QStringLiteral("Name")});
                const QDBusMessage extents = call(service, path, QStringLiteral("org.a11y.atspi.Component"),
                                                  QStringLiteral("GetExtents"), {QVariant::fromValue(0u)});
                ShownItem item;
                if (!name.arguments().isEmpty())
                    item.text = name.arguments().first().value<QDBusVariant>().variant().toString();
                if (!extents.arguments().isEmpty()) {
                    int x = 0, y = 0, width = 0, height = 0;
                    const QDBusArgument box = extents.arguments().first().value<QDBusArgument>();
                    box.beginStructure();
                    box >> x >> y >> width >> height;
                    box.endStructure();
                    item.onScreen = QRect(x, y, width, height);
                }
                items.push_back(item);
                return;
            }
            if (depth < 40) {
                for (const QString &child : children(service, path))
                    walk(child, depth + 1);
            }
        };
        if (call(service, root, accessible, QStringLiteral("GetChildren")).type() == QDBusMessage::ReplyMessage)
            walk(root, 0);
    }
    return items;
}

// The texts of `items`, in their order.
inline QStringList textsOf(const std::vector<ShownItem> &items)
{
    QStringList texts;
    for (const ShownItem &item : items)
        texts.append(item.text);
    return texts;
}

// Runs xdotool with `arguments` after giving the keyboard to the application's main window (found by its title);
// "%1" in the arguments names that window. `environment` names the display.
inline bool onMainWindow(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"),
                  QStringList{QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("^Tarn Tunnel$"), QStringLiteral("windowfocus"),
                              QStringLiteral("--sync")}
                      + arguments);
    if (!xdotool.waitForFinished(30000) || xdotool.exitCode() != 0) {
        ADD_FAILURE() << "xdotool " << qPrintable(arguments.join(u' ')) << ": "
                      << xdotool.readAllStandardError().constData();
        return false;
    }
    return true;
}

// Types keys (xdotool's names: "w", "ctrl+Return") into the main window, as the user does.
inline bool typeKeys(const QProcessEnvironment &environment, const QStringList &keys)
{
    return onMainWindow(environment, QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100")}
                                         + keys);
}

} // namespace tarn::test
