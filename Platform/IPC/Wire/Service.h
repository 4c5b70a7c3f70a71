#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where named services live: one socket per service in a private folder of this user.
namespace tarn::ipc::wire {

// Names the folder of named services for tests and private setups; it gets the same checks as the default one.
inline constexpr char directoryOverrideVariable[] = "TARN_IPC_DIR";

// The private folder of named services (made when missing); nothing, with the reason, when it is not a real folder
// of ours with mode 0700.
std::optional<std::string> serviceDirectory(std::string *error);
// The socket path of a service name; nothing for a name that is not a plain file name or is too long.
std::optional<std::string> servicePath(std::string_view serviceName, std::string *error);

} // namespace tarn::ipc::wire
