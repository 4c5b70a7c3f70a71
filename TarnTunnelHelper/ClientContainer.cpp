#include "TarnTunnelHelper/ClientContainer.h"

#include "Misc/Dispatch/SerialQueue.h"
#include "Platform/IPC/Connection.h"
#include "TarnTunnelHelper/OpenSSHProcess.h"

#include <algorithm>

namespace tarn::helper {

ClientContainer::ClientContainer()
    : m_queue(std::make_unique<dispatch::SerialQueue>(QStringLiteral("io.tarnssh.helper.client-container")))
{
}

ClientContainer::~ClientContainer()
{
    m_queue.reset();
}

std::shared_ptr<OpenSSHProcess> ClientContainer::addStarted(
    std::shared_ptr<ipc::Connection> connection, const std::function<std::shared_ptr<OpenSSHProcess>()> &start)
{
    std::shared_ptr<OpenSSHProcess> process;
    m_queue->sync([&] {
        process = start();
        m_entries.push_back({std::move(connection), process});
    });
    return process;
}

std::vector<std::shared_ptr<OpenSSHProcess>> ClientContainer::remove(const ipc::Connection *connection)
{
    std::vector<std::shared_ptr<OpenSSHProcess>> removed;
    std::vector<Entry> dropped; // released here, after the queue's work
    m_queue->sync([&] {
        const auto kept = std::stable_partition(m_entries.begin(), m_entries.end(),
                                                [&](const Entry &e) { return e.connection.get() != connection; });
        std::move(kept, m_entries.end(), std::back_inserter(dropped));
        m_entries.erase(kept, m_entries.end());
    });
    for (Entry &entry : dropped)
        removed.push_back(std::move(entry.process));
    return removed;
}

std::optional<ClientContainer::Entry> ClientContainer::first(const std::function<bool(const Entry &)> &predicate) const
{
    std::optional<Entry> found;
    m_queue->sync([&] {
        const auto it = std::find_if(m_entries.begin(), m_entries.end(), predicate);
        if (it != m_entries.end())
            found = *it;
    });
    return found;
}

} // namespace tarn::helper
