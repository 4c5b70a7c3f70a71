#pragma once

// Tunnel sessions of real profiles in a real profile store, over the whole road: a store in a temporary folder, the
// server's client key copied into the identity folder as the application does, and the custom ssh config of the
// preferences keeping ssh away from ~/.ssh.

#include "Road.h"

#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/TunnelSession.h"

#include <QTemporaryDir>
#include <QTextDocument>

#include <chrono>
#include <memory>

namespace tarn::test {

class TunnelRoad : public Road
{
protected:
    void SetUp() override
    {
        Road::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(storeFolder.isValid());
        stack = std::make_unique<ProfileStack>(storeFolder.filePath(QLatin1String(ProfileStack::storeFileName)));
        TarnPreferences::shared().setCustomConfigFilePath(server->clientConfigPath());
        // Once for the program: the server's keys last as long as it does.
        if (keyName.isEmpty()) {
            QString error;
            const auto copies = AppGroupContainer::shared().importIdentityFiles(
                AppGroupContainer::IdentityKind::privateKey, {server->clientKeyPath(SshServer::ClientKey::Plain)}, &error);
            ASSERT_EQ(copies.size(), 1) << qPrintable(error);
            keyName = copies.first().value(QLatin1String(AppGroupContainer::nameKey)).toString();
        }
    }

    void TearDown() override
    {
        // The container's sessions go with it, and their runs end.
        container.reset();
        Road::TearDown();
    }

    ostore::Context &view() { return stack->viewContext(); }

    Profile *addProfile(const QString &name)
    {
        auto *profile = view().insert<Profile>();
        profile->setName(name);
        profile->setAddress(server->host());
        profile->setPort(server->port());
        profile->setUser(server->userName());
        profile->setPrivateKeyName(keyName);
        profile->setRetryAttempts(2);
        return profile;
    }

    Forwarding *addForwarding(Profile &profile, ForwardingType type, quint16 bindPort, quint16 targetPort,
                              bool enabled = true)
    {
        auto *forwarding = view().insert<Forwarding>();
        forwarding->setType(type);
        forwarding->setBindAddress(server->host());
        forwarding->setBindPort(bindPort);
        if (targetPort != 0) {
            forwarding->setTargetAddress(server->host());
            forwarding->setTargetPort(targetPort);
        }
        forwarding->setPriority(qint16(profile.forwardings().size()));
        forwarding->setEnabled(enabled);
        forwarding->setProfile(&profile);
        return forwarding;
    }

    // A session of `profile` made as the application makes one, kept as the test's session.
    TunnelSession &makeTunnel(Profile &profile)
    {
        auto made = std::make_unique<TunnelSession>(
            profile, nullptr, [this](const QString &, const QUuid &, const QUuid &, const QString &title) {
                notifications.append(title);
            });
        TunnelSession &tunnel = *made;
        QObject::connect(&tunnel, &SecureSession::lastStateChanged,
                         [this](SessionState state) { states.append(state); });
        session = std::move(made);
        return tunnel;
    }

    // The registry of the store's profiles, making its sessions as the application does.
    void makeContainer()
    {
        container = std::make_unique<SessionContainer>(view(), SessionContainer::SessionFactory(),
                                                       &TarnPreferences::shared());
    }

    // The registry's session of `profile` (saved), connected; the failure says why not.
    TunnelSession &connectedInContainer(Profile &profile)
    {
        EXPECT_TRUE(waitUntil([&] { return container->session(profile) != nullptr; }));
        TunnelSession &tunnel = *container->session(profile);
        tunnel.connect();
        reached(tunnel, SessionState::connected);
        return tunnel;
    }

    static QString logOf(const TunnelSession &tunnel) { return tunnel.connectionLog()->toPlainText(); }

    // Waits for `state` (true) or gives up after the hang guard (false, with the session's log in the failure).
    static bool reached(const TunnelSession &tunnel, SessionState state,
                        std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        if (waitUntil([&] { return tunnel.lastState() == state; }, limit))
            return true;
        ADD_FAILURE() << "state " << int(tunnel.lastState()) << " of " << qPrintable(tunnel.config().name)
                      << "; log:\n"
                      << qPrintable(logOf(tunnel));
        return false;
    }

    static inline QString keyName;
    QTemporaryDir storeFolder;
    std::unique_ptr<ProfileStack> stack;
    std::unique_ptr<SessionContainer> container;
};

} // namespace tarn::test
