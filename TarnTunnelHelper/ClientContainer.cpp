/*
 * Keeps the helper's list of OpenSSH processes. Each process is tied either to the client
 * connection that owns it or, with no connection, waits as a spare that holds the endpoint handed
 * back to it. Every method here reads or changes m_entries only inside a synchronous call on a
 * private serial queue, so callers on different threads see one order of changes. An entry added
 * with no connection becomes a spare. hasSpare prunes spares that have stopped, claimSpare gives a
 * running spare to a connection, ended drops an ended spare, and remove takes out every entry of a
 * connection.
 */
#include "TarnTunnelHelper/ClientContainer.h"

#include "Misc/Dispatch/SerialQueue.h"
#include "Platform/IPC/Connection.h"
#include "TarnTunnelHelper/OpenSSHProcess.h"

#include <algorithm>

#include <poll.h>

namespace tarn::helper {

ClientContainer::ClientContainer()
    : m_queue(std::make_unique<dispatch::SerialQueue>(QStringLiteral("io.tarnssh.helper.client-container")))
{
}

ClientContainer::~ClientContainer()
{
    // The queue is ended in the body, before any member is destroyed.
    m_queue.reset();
}

std::shared_ptr<OpenSSHProcess> ClientContainer::addStarted(
    std::shared_ptr<ipc::Connection> connection, const std::function<std::shared_ptr<OpenSSHProcess>()> &start)
{
    std::shared_ptr<OpenSSHProcess> process;
    // `start` runs inside the queue's work, so no other method can see a started process before
    // its entry exists; the new entry has no endpoint yet.
    m_queue->sync([&] {
        process = start();
        m_entries.push_back({std::move(connection), process, {}});
    });
    return process;
}

std::vector<std::shared_ptr<OpenSSHProcess>> ClientContainer::remove(const ipc::Connection *connection)
{
    std::vector<std::shared_ptr<OpenSSHProcess>> removed;
    std::vector<Entry> dropped; // released here, after the queue's work
    m_queue->sync([&] {
        // stable_partition keeps the remaining entries in their order, and the processes taken out
        // are returned to the caller.
        const auto kept = std::stable_partition(m_entries.begin(), m_entries.end(),
                                                [&](const Entry &e) { return e.connection.get() != connection; });
        std::move(kept, m_entries.end(), std::back_inserter(dropped));
        m_entries.erase(kept, m_entries.end());
    });
    for (Entry &entry : dropped)
        removed.push_back(std::move(entry.process));
    return removed;
}

namespace {

bool isUnclaimedSpare(const ClientContainer::Entry &entry)
{
    return !entry.connection;
}

// The wrapper's end of the pair has closed: a spare that can no longer run anything.
bool isHungUp(const ipc::Endpoint &endpoint)
{
    // An invalid endpoint (none handed back yet, or already claimed) counts as not hung up.
    if (!endpoint.isValid())
        return false;
    pollfd state{endpoint.handle().descriptor(), 0, 0};
    // A timeout of 0 makes poll only look at the descriptor; only the hang-up and error bits
    // count.
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR)) != 0;
}

} // namespace

// Returns a copy of the entry, whose connection and process are shared pointers.
std::optional<ClientContainer::Entry> ClientContainer::first(const Predicate &predicate) const
{
    std::optional<Entry> found;
    m_queue->sync([&] {
        const auto it = std::find_if(m_entries.begin(), m_entries.end(), predicate);
        if (it != m_entries.end())
            found = *it;
    });
    return found;
}

bool ClientContainer::hasSpare()
{
    bool found = false;
    std::vector<Entry> dropped; // released here, after the queue's work
    m_queue->sync([&] {
        // Drops spares whose process has stopped, while owned entries stay whatever their state.
        // For example, with an owned entry, a running spare and a stopped spare, only the stopped
        // spare goes and the result is true.
        const auto ended = std::stable_partition(m_entries.begin(), m_entries.end(), [](const Entry &e) {
            return !isUnclaimedSpare(e) || e.process->isRunning();
        });
        std::move(ended, m_entries.end(), std::back_inserter(dropped));
        m_entries.erase(ended, m_entries.end());
        found = std::any_of(m_entries.begin(), m_entries.end(), isUnclaimedSpare);
    });
    return found;
}

std::optional<ClientContainer::Entry> ClientContainer::claimSpare(std::shared_ptr<ipc::Connection> connection)
{
    std::optional<Entry> claimed;
    m_queue->sync([&] {
        const auto it = std::find_if(m_entries.begin(), m_entries.end(), [](const Entry &e) {
            // A hung-up spare is passed over but stays in the list until hasSpare or ended removes
            // it.
            return isUnclaimedSpare(e) && e.process->isRunning() && !isHungUp(e.endpoint);
        });
        if (it == m_entries.end())
            return;
        it->connection = std::move(connection);
        // The endpoint moves to the claimer, and the entry keeps an invalid one.
        claimed = Entry{it->connection, it->process, std::exchange(it->endpoint, ipc::Endpoint())};
    });
    return claimed;
}

std::optional<ClientContainer::Entry> ClientContainer::handBack(const Predicate &sender, ipc::Endpoint &endpoint)
{
    std::optional<Entry> found;
    m_queue->sync([&] {
        const auto it = std::find_if(m_entries.begin(), m_entries.end(), sender);
        if (it == m_entries.end())
            return;
        // A spare keeps the endpoint to pass on at its claim; for an owned entry the endpoint is
        // left with the caller, and the entry is returned.
        if (isUnclaimedSpare(*it))
            it->endpoint = std::move(endpoint);
        else
            found = *it;
    });
    return found;
}

std::optional<ClientContainer::Entry> ClientContainer::ended(const Predicate &ended)
{
    std::optional<Entry> found;
    m_queue->sync([&] {
        const auto it = std::find_if(m_entries.begin(), m_entries.end(), ended);
        if (it == m_entries.end())
            return;
        found = *it;
        // Only a spare is removed here; an owned entry stays until remove is called for its
        // connection.
        if (isUnclaimedSpare(*it))
            m_entries.erase(it);
    });
    return found;
}

} // namespace tarn::helper
