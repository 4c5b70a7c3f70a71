#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace tarn::helper {

class LoginSession;

// The login sessions the helper has opened, held weakly, so that stopping the helper hangs up every login process
// that is still attached to a client.
class LoginSessionList
{
public:
    void add(const std::shared_ptr<LoginSession> &session);
    // Hangs up each session still alive, as releasing it would; the sessions themselves stay with their owners.
    void hangUpAll();

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<LoginSession>> m_sessions;
};

} // namespace tarn::helper
