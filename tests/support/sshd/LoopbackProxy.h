#pragma once

#include "SshServer.h"

#include <atomic>
#include <vector>

namespace tarn::test {

// A TCP proxy from a free loopback port to another loopback port, served by a thread of its own. It can fall silent
// as a dropped network does: nothing passes either way, on the connections it has or on new ones, which it still
// takes (as the kernel's backlog would), until it answers again; then what waited passes on.
class LoopbackProxy : public LoopbackService
{
public:
    explicit LoopbackProxy(quint16 targetPort);
    ~LoopbackProxy() override;

    void setSilent(bool silent);

private:
    struct Pair
    {
        int client = -1;
        int target = -1;
    };

    void serve() override;

    quint16 m_targetPort;
    std::atomic<bool> m_silent = false;
    std::vector<Pair> m_pairs;
};

} // namespace tarn::test
