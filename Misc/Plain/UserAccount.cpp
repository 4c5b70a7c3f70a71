/*
 * Reads the real user's password entry through the reentrant getpwuid_r, growing the buffer as
 * needed. The home folder falls back to $HOME, then to "/".
 */
#include "Misc/Plain/UserAccount.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <unistd.h>

namespace tarn::plain {

std::string passwdField(char *passwd::*field)
{
    std::vector<char> buffer(1024);
    passwd entry{};
    passwd *found = nullptr;
    for (;;) {
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == EINTR)
            continue;
        // Doubles from 1 KiB. Once the buffer has reached 1 MiB it stops growing, and an ERANGE
        // there ends the lookup as not found.
        if (error == ERANGE && buffer.size() < (std::size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        break;
    }
    // A null found stands for both no entry and any other error.
    if (!found || !(found->*field))
        return {};
    return found->*field;
}

std::string userHomeFolder()
{
    std::string home = passwdField(&passwd::pw_dir);
    if (home.empty()) {
        const char *variable = std::getenv("HOME");
        home = variable && variable[0] ? variable : "/";
    }
    return home;
}

} // namespace tarn::plain
