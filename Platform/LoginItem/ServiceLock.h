#pragma once

#include "Misc/Plain/UniqueFd.h"

#include <QString>

#include <optional>

#include <sys/types.h>

namespace tarn::loginitem {

// A file of the service `identifier` beside its socket in the private service folder: "<identifier><extension>".
// Nothing, with the reason, when the folder cannot be had or the identifier is not a plain name.
std::optional<QString> serviceFilePath(const QString &identifier, const QString &extension, QString *error = nullptr);

// The lock file of the service `identifier`: "<identifier>.lock".
std::optional<QString> lockFilePath(const QString &identifier, QString *error = nullptr);

// The exclusive lock that makes a service's program one per user. The kernel drops it when the holder ends, however
// it ends, so a lock is never stale, and names the holder to other processes. Once the holder serves, it writes its
// pid into the file. A record lock: the holder must not open and close the file anywhere else, which would drop it.
class ServiceLock
{
public:
    enum class Outcome { Acquired, HeldElsewhere, Failed };

    // Takes the lock of `identifier`; HeldElsewhere when another process holds it, Failed (with the reason in
    // `error`) when the file cannot be opened.
    static Outcome acquire(const QString &identifier, std::optional<ServiceLock> &lock, QString *error = nullptr);

    ServiceLock(ServiceLock &&) noexcept = default;
    ServiceLock &operator=(ServiceLock &&) noexcept = default;
    // Releases the lock; the file stays.
    ~ServiceLock() = default;

    // Writes our pid into the file: the sign that the service is up.
    bool markReady();

private:
    explicit ServiceLock(UniqueFd fd) : m_fd(std::move(fd)) {}

    UniqueFd m_fd;
};

// The process that holds the lock of `identifier`, as the kernel reports it; nothing when it is free (or held by
// the calling process itself).
std::optional<pid_t> lockHolder(const QString &identifier);

// The holder of the lock when it has marked itself ready.
std::optional<pid_t> readyHolder(const QString &identifier);

} // namespace tarn::loginitem
