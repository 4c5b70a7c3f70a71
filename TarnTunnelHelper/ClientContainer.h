#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarn::dispatch {
class SerialQueue;
}
namespace tarn::ipc {
class Connection;
}

namespace tarn::helper {

class OpenSSHProcess;

// The client registry: which wrapper process was started for which application connection, in the order of the
// starts. A connection may have several processes; each entry holds its connection and process until removed.
// The operations run one at a time on the registry's queue, the only state the connections share.
class ClientContainer
{
public:
    struct Entry
    {
        std::shared_ptr<ipc::Connection> connection;
        std::shared_ptr<OpenSSHProcess> process;
    };

    ClientContainer();
    ~ClientContainer();
    ClientContainer(const ClientContainer &) = delete;
    ClientContainer &operator=(const ClientContainer &) = delete;

    // Starts a process and adds it in one step: a lookup by the started process (its hand-back can arrive on another
    // connection at once) waits until the entry is there. `start` runs on the registry's queue.
    std::shared_ptr<OpenSSHProcess> addStarted(std::shared_ptr<ipc::Connection> connection,
                                               const std::function<std::shared_ptr<OpenSSHProcess>()> &start);
    // Removes the entries of `connection` and gives their processes, oldest first.
    std::vector<std::shared_ptr<OpenSSHProcess>> remove(const ipc::Connection *connection);
    // The oldest entry for which `predicate` holds.
    std::optional<Entry> first(const std::function<bool(const Entry &)> &predicate) const;

private:
    std::unique_ptr<dispatch::SerialQueue> m_queue;
    std::vector<Entry> m_entries;
};

} // namespace tarn::helper
