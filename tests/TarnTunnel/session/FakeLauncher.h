#pragma once

#include "Misc/Dispatch/MainQueue.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/session/OpenSSHEnvironment.h"
#include "TarnTunnel/session/SecureSession.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <QHash>
#include <QList>
#include <QUuid>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tarn::test {

// What a session asked of its fake launcher. Shared with the test, so it can be read after the session (which owns
// its launcher) has gone.
struct LauncherRecord
{
    int launches = 0;
    int terminations = 0;
    QList<QStringList> launched; // the arguments of every launch, in order
    xpc::Environment lastEnvironment;
    std::shared_ptr<xpc::SSHResponding> responder; // of the latest launch: the test plays ssh through it
    bool destroyed = false;

    QStringList lastParams() const { return launched.isEmpty() ? QStringList() : launched.last(); }
};

// A launcher that starts nothing: it records what the session asks, and the test plays the ssh process's side
// through the run's responder or with end(). `onCall` hears "launch" and "terminate" as they come.
class FakeLauncher final : public SessionLauncher
{
public:
    explicit FakeLauncher(std::shared_ptr<LauncherRecord> record = std::make_shared<LauncherRecord>(),
                          std::function<void(const QString &)> onCall = {})
        : record(std::move(record)), m_onCall(std::move(onCall))
    {
    }
    ~FakeLauncher() override { record->destroyed = true; }

    xpc::Environment environment(bool setLocale, const std::optional<QString> &termInfo) const override
    {
        return openSSHEnvironment(setLocale, termInfo, {QStringLiteral("/opt/tarn-askpass"), {}, {}, QStringLiteral("C")});
    }
    void launch(std::shared_ptr<xpc::SSHResponding> responder, const SecureSessionConfig &config,
                const xpc::Environment &environment) override
    {
        ++record->launches;
        record->launched.append(config.params);
        record->lastEnvironment = environment;
        record->responder = std::move(responder);
        if (m_onCall)
            m_onCall(QStringLiteral("launch"));
    }
    void terminate() override
    {
        ++record->terminations;
        if (m_onCall)
            m_onCall(QStringLiteral("terminate"));
    }

    // The run ends, with or without an exit status reported first.
    void end(SecureSession &session, std::optional<int> status)
    {
        if (status)
            session.reportExit(*status);
        client()->runDidEnd();
    }

    const std::shared_ptr<LauncherRecord> record;

private:
    std::function<void(const QString &)> m_onCall;
};

// A session registry's factory of sessions whose launchers only record: each profile's record goes into `records`
// under its uuid (kept by the caller, which must outlive the registry); the sessions' notifications are dropped.
inline SessionContainer::SessionFactory fakeSessionFactory(QHash<QUuid, std::shared_ptr<LauncherRecord>> &records)
{
    return [&records](Profile &profile) {
        auto record = std::make_shared<LauncherRecord>();
        records.insert(profile.uuid(), record);
        return dispatch::MainQueue::makeShared<TunnelSession>(
            profile, std::make_unique<FakeLauncher>(record),
            [](const QString &, const QUuid &, const QUuid &, const QString &) {});
    };
}

} // namespace tarn::test
