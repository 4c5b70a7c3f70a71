#pragma once

// A profile store with a session registry over its view context whose sessions start nothing: the test plays each
// run's ssh side through the session.

#include "TarnTunnel/session/SessionContainer.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/session/FakeLauncher.h"

#include <QHash>
#include <QUuid>

#include <memory>

namespace tarn::test {

class ShellStoreTest : public tarn::testing::ProfileStoreTest
{
protected:
    void makeSessions()
    {
        sessions = std::make_unique<SessionContainer>(
            view(), fakeSessionFactory(records), nullptr,
            [](const QString &, const QUuid &, const QUuid &, const QString &) {});
    }

    // A saved tunnel profile.
    Profile *tunnel(const QString &name, qint16 priority = 0)
    {
        Profile *profile = addProfile(name, name.isEmpty() ? QStringLiteral("host.example.org")
                                                           : name + QStringLiteral(".example.org"));
        profile->setPriority(priority);
        return profile;
    }
    TunnelSession &sessionOf(const Profile *profile) { return *sessions->session(*profile); }

    QHash<QUuid, std::shared_ptr<LauncherRecord>> records;
    std::unique_ptr<SessionContainer> sessions;
};

} // namespace tarn::test
