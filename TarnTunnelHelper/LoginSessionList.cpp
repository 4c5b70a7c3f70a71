/*
 * Keeps weak references to login sessions, drops expired entries on each add, and hangs up
 * whichever sessions are still alive when asked.
 */
#include "TarnTunnelHelper/LoginSessionList.h"

#include "TarnTunnelHelper/LoginSession.h"

#include <algorithm>

namespace tarn::helper {

void LoginSessionList::add(const std::shared_ptr<LoginSession> &session)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_sessions, [](const std::weak_ptr<LoginSession> &entry) { return entry.expired(); });
    m_sessions.push_back(session);
}

void LoginSessionList::hangUpAll()
{
    std::vector<std::shared_ptr<LoginSession>> alive;
    {
        std::lock_guard lock(m_mutex);
        for (const auto &entry : m_sessions)
            if (auto session = entry.lock())
                alive.push_back(std::move(session));
    }
    // hangUp runs after the mutex is released, on strong references taken under it, which keep
    // each session alive through its call.
    for (const auto &session : alive)
        session->hangUp();
}

} // namespace tarn::helper
