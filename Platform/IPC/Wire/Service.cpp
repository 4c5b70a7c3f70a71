/*
 * Turns a service name into the path of its socket inside this user's private folder of services.
 * serviceDirectory picks that folder, from the override variable or else the default runtime
 * folder, and servicePath checks the name before joining it to the folder with a ".sock" suffix.
 */
#include "Platform/IPC/Wire/Service.h"

#include "Misc/Plain/RuntimeFolder.h"

#include <algorithm>
#include <cstdlib>

namespace tarn::ipc::wire {

namespace {

bool isNameCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'
           || c == '.';
}

// One to a hundred letters, digits, '.', '_' or '-', not starting with a dot.
bool isPlainName(std::string_view name)
{
    // A name is refused when it starts with a dot, which keeps "." and ".." out, and a slash fails
    // isNameCharacter, so the path stays inside the folder. For example, "agent.v2" passes, while
    // ".hidden" and "a/b" fail.
    return !name.empty() && name.size() <= 100 && name.front() != '.'
           && std::all_of(name.begin(), name.end(), isNameCharacter);
}

} // namespace

std::optional<std::string> serviceDirectory(std::string *error)
{
    const char *override = std::getenv(directoryOverrideVariable);
    std::string folder = override ? override : "";
    // An unset variable and an empty one both fall back to the default folder.
    if (folder.empty())
        folder = plain::privateRuntimeFolder(error);
    else if (!plain::makePrivateFolder(folder, error))
        folder.clear();
    if (folder.empty())
        return std::nullopt;
    return folder;
}

std::optional<std::string> servicePath(std::string_view serviceName, std::string *error)
{
    if (!isPlainName(serviceName)) {
        if (error)
            *error = "“" + std::string(serviceName) + "” is not a valid service name.";
        return std::nullopt;
    }
    auto folder = serviceDirectory(error);
    if (!folder)
        return std::nullopt;
    return *folder + '/' + std::string(serviceName) + ".sock";
}

} // namespace tarn::ipc::wire
