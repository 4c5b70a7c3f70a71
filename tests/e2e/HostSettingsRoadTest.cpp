// The profile editor over a tunnel connected through the whole road (the real helper, ssh wrapper and ssh against
// Debian's sshd on loopback): a bind port changed and saved moves the forwarding only when the user reconnects, and
// Delete ends the run with its processes.
#include "TunnelRoad.h"

#include "TarnTunnel/editor/ForwardingTableModel.h"
#include "TarnTunnel/editor/GeneralEditingViewController.h"
#include "TarnTunnel/editor/HostSettingsViewController.h"

#include "ScriptedPrompter.h"

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>

#include <unistd.h>

using namespace tarn;
using namespace tarn::test;
using S = SessionState;
using Mode = HostSettingsViewController::Mode;

namespace {

// Adds an editor factory, port probes and a scripted prompter to the tunnel road, while each test
// still builds its own container and profile.
class HostSettingsRoad : public TunnelRoad
{
protected:
    // The editor of `profile` with its forwarding's bind port changed to `port`.
    std::unique_ptr<HostSettingsViewController> editorMovingPort(Profile &profile, quint16 port)
    {
        // The editor only changes the table model here. Nothing reaches the profile until the
        // caller calls saveDocument. Row 0 is the profile's first forwarding.
        auto editor = std::make_unique<HostSettingsViewController>(*stack, *container, nullptr);
        editor->setup(Mode::editing, &profile);
        editor->show();
        ForwardingTableModel &model = *editor->generalEditingViewController()->forwardingModel();
        // setData returns false when the edit is rejected, and the test then carries on with an
        // unchanged editor.
        EXPECT_TRUE(model.setData(model.index(0, ForwardingTableModel::bindPortColumn), QString::number(port),
                                  Qt::EditRole));
        return editor;
    }

    static QByteArray someBytes()
    {
        // 16 × 1024 bytes is 4096 quint32 words, so the division is exact. Random content catches
        // an echo that drops or reorders bytes.
        QByteArray bytes(16 * 1024, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                                              bytes.size() / qsizetype(sizeof(quint32)));
        return bytes;
    }

    // Bytes go through `port` to the echo server and come back.
    static bool carries(quint16 port)
    {
        // Polls until the port accepts a connection, because right after a connect or reconnect
        // the forwarding may not be listening yet. Only then does it send the payload once.
        if (!waitUntil([&] {
                const int fd = connectLoopback(port);
                if (fd < 0)
                    return false;
                ::close(fd);
                return true;
            }))
            return false;
        const QByteArray bytes = someBytes();
        return echoThrough(port, bytes) == bytes;
    }

    // Probes once without waiting, so a listener that is still closing counts as accepting. Gives
    // true only when the connection fails.
    static bool refuses(quint16 port)
    {
        const int fd = connectLoopback(port);
        if (fd >= 0)
            ::close(fd);
        return fd < 0;
    }

    ScriptedPrompter prompter;
};

TEST_F(HostSettingsRoad, aSavedPortMovesOnlyWithReconnect)
{
    // The test runs twice: once answering the reconnect question with 0 and once with 1.
    for (const bool reconnect : {true, false}) {
        SCOPED_TRACE(reconnect ? "Reconnect" : "Don't Reconnect");
        EchoServer echo;
        const ReservedPort oldPort;
        const ReservedPort newPort;
        ASSERT_NE(oldPort.port(), 0);
        ASSERT_NE(newPort.port(), 0);
        makeContainer();
        Profile *profile = addProfile(reconnect ? QStringLiteral("Editor Reconnect") : QStringLiteral("Editor Keep"));
        addForwarding(*profile, ForwardingType::local, oldPort.port(), echo.port());
        view().save();
        TunnelSession &tunnel = connectedInContainer(*profile);
        ASSERT_TRUE(carries(oldPort.port()));
        QList<S> seen;
        // Connected only after the initial connect, so `seen` holds just the state changes that
        // the save causes.
        QObject::connect(&tunnel, &SecureSession::lastStateChanged, [&](S state) { seen.append(state); });

        const auto editor = editorMovingPort(*profile, newPort.port());
        // Answer 0 reconnects. Declining with 1 leads to a second question, which is why the count
        // check below expects 2 instead of 1.
        prompter.answer(reconnect ? 0 : 1);
        ASSERT_TRUE(editor->saveDocument());
        ASSERT_EQ(prompter.questions().size(), reconnect ? 1u : 2u);

        if (reconnect) {
            // Exactly one new connected state, preceded somewhere by a disconnect. The new port
            // forwards and the old one no longer accepts.
            ASSERT_TRUE(waitUntil([&] { return seen.count(S::connected) == 1; })) << qPrintable(logOf(tunnel));
            EXPECT_TRUE(seen.contains(S::disconnected));
            EXPECT_TRUE(carries(newPort.port()));
            EXPECT_TRUE(refuses(oldPort.port()));
        } else {
            // settle lets pending events run before checking that nothing changed. The old port
            // still forwards and the new port is not listened on.
            settle();
            EXPECT_TRUE(seen.isEmpty());
            EXPECT_EQ(tunnel.lastState(), S::connected);
            EXPECT_TRUE(carries(oldPort.port()));
            EXPECT_TRUE(refuses(newPort.port()));
        }
        tunnel.disconnect();
        ASSERT_TRUE(reached(tunnel, S::disconnected));
        // Drops the container before the next pass calls makeContainer again.
        container.reset();
    }
}

TEST_F(HostSettingsRoad, deleteFromTheEditorLeavesNoSsh)
{
    EchoServer echo;
    const ReservedPort port;
    makeContainer();
    Profile *profile = addProfile(QStringLiteral("Editor Delete"));
    addForwarding(*profile, ForwardingType::local, port.port(), echo.port());
    view().save();
    ASSERT_EQ(connectedInContainer(*profile).lastState(), S::connected);
    // PIDs are captured while connected so that, after the delete, the test can check these
    // processes exited.
    const QList<pid_t> running = leftovers();
    ASSERT_GE(running.size(), 2) << "ssh and its wrapper";

    HostSettingsViewController editor(*stack, *container, nullptr);
    editor.setup(Mode::editing, profile);
    editor.show();
    // Queues 0 as the answer to the delete confirmation.
    prompter.answer(0);
    editor.deleteHost();
    ASSERT_TRUE(editor.isClosed());
    // Every captured process must be gone within two seconds, and on failure the message reports
    // how many are still running.
    EXPECT_TRUE(waitUntil([&] { return std::all_of(running.begin(), running.end(), processIsGone); },
                          std::chrono::seconds(2)))
        << "left running: " << leftovers().size();
    EXPECT_TRUE(refuses(port.port()));
}

} // namespace
