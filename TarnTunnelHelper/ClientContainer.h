#pragma once

#include "Platform/IPC/Wire/FileHandle.h"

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
// A spare is an entry without a connection: a wrapper started ahead, which keeps the endpoint it hands back until
// a connection claims it. The operations run one at a time on the registry's queue, the only state the connections
// share.
class ClientContainer
{
public:
    struct Entry
    {
        std::shared_ptr<ipc::Connection> connection; // none for a spare not claimed yet
        std::shared_ptr<OpenSSHProcess> process;
        ipc::Endpoint endpoint; // what a spare handed back before it was claimed
    };
    using Predicate = std::function<bool(const Entry &)>;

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
    std::optional<Entry> first(const Predicate &predicate) const;

    // Whether a spare is there that has not ended; the ended ones are dropped.
    bool hasSpare();
    // Gives the oldest spare that has not ended (nor closed its endpoint) to `connection`: its entry as it was, with
    // the endpoint it handed back already, when it did.
    std::optional<Entry> claimSpare(std::shared_ptr<ipc::Connection> connection);
    // The endpoint the process of the entry `sender` picks handed back: a spare not claimed takes it (and nothing is
    // given); otherwise the entry, whose connection it goes to. Nothing either for a sender that is none of ours.
    std::optional<Entry> handBack(const Predicate &sender, ipc::Endpoint &endpoint);
    // The entry `ended` picks, once its process has ended: removed when it was a spare not claimed.
    std::optional<Entry> ended(const Predicate &ended);

private:
    std::unique_ptr<dispatch::SerialQueue> m_queue;
    std::vector<Entry> m_entries;
};

} // namespace tarn::helper
