#pragma once

#include <memory>

namespace tarn::ipc {
class Connection;
}

namespace tarn::helper {

struct HelperRuntime;

// Sets up each connection the helper's listener accepts (peers of our own user only: the listener refuses others):
// a service provider of its own, and at its end the end of the wrapper processes started for it.
class NewConnectionHandler
{
public:
    explicit NewConnectionHandler(std::shared_ptr<HelperRuntime> runtime) : m_runtime(std::move(runtime)) {}

    bool shouldAcceptNewConnection(const std::shared_ptr<ipc::Connection> &connection);

private:
    std::shared_ptr<HelperRuntime> m_runtime;
};

} // namespace tarn::helper
