#include "TarnTunnelHelper/SpareOpenSSH.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Platform/IPC/Connection.h"
#include "TarnTunnelHelper/HelperRuntime.h"
#include "TarnTunnelHelper/OpenSSHProcess.h"
#include "TarnXPC/MethodTable.h"
#include "TarnXPC/Protocols.h"

#include <QCoreApplication>

namespace tarn::helper {

void SpareOpenSSH::replenish(const std::shared_ptr<HelperRuntime> &runtime)
{
    // Held through the start, so that stop() returns only once no start is under way.
    std::lock_guard lock(m_mutex);
    if (m_stopped || runtime->clients.hasSpare())
        return;
    // Read on the registry's queue only, where the entry is added right after the start: an end reported at once
    // still finds it.
    auto self = std::make_shared<std::weak_ptr<OpenSSHProcess>>();
    const auto isSelf = [self](const ClientContainer::Entry &e) { return e.process == self->lock(); };
    const std::weak_ptr<HelperRuntime> weakRuntime = runtime;
    const auto report = [weakRuntime, isSelf](const QString &message) {
        const auto runtime = weakRuntime.lock();
        if (!runtime)
            return;
        const auto entry = runtime->clients.ended(isSelf);
        if (!entry)
            return;
        if (!entry->connection) {
            if (entry->endpoint.isValid())
                runtime->spare.replenishLater(runtime, std::chrono::milliseconds(0));
            return;
        }
        // Claimed: its end is reported to the application as any wrapper's.
        if (const auto client = xpc::remoteProxy<xpc::OpenSSHClientProtocol>(*entry->connection))
            client->didFailToLaunchWithError(message);
    };
    const HelperIdentity &identity = runtime->identity;
    runtime->clients.addStarted(nullptr, [&] {
        auto process = OpenSSHProcess::launch(runtime->processes, identity.opensshPath,
                                              {QStringLiteral("ssh"), identity.machServiceName},
                                              runtime->childEnvironment, report, replenishOnEnd(runtime));
        *self = process;
        return process;
    });
}

std::function<void()> SpareOpenSSH::replenishOnEnd(const std::shared_ptr<HelperRuntime> &runtime)
{
    return [weakRuntime = std::weak_ptr<HelperRuntime>(runtime)] {
        if (const auto runtime = weakRuntime.lock())
            runtime->spare.replenishLater(runtime, std::chrono::milliseconds(0));
    };
}

void SpareOpenSSH::replenishLater(const std::shared_ptr<HelperRuntime> &runtime, std::chrono::milliseconds delay)
{
    // Not from the process queue, where the ends are told: a start waits for work of its own there.
    dispatch::MainQueue::after(delay, QCoreApplication::instance(),
                               [weakRuntime = std::weak_ptr<HelperRuntime>(runtime)] {
                                   if (const auto runtime = weakRuntime.lock())
                                       runtime->spare.replenish(runtime);
                               });
}

void SpareOpenSSH::stop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
}

} // namespace tarn::helper
