#pragma once

#include "OpenSSH/SshArguments.h"

#include <string>
#include <string_view>

// What the wrapper reads from ssh's configuration files without running ssh. Plain C++.
namespace tarn::openssh {

// Where a run's ssh looks for its configuration when its arguments name no file (-F).
struct ConfigPlaces
{
    std::string home;           // the user's home folder, as ssh finds it (the password database's)
    std::string systemFile;     // "/etc/ssh/ssh_config"
    std::string systemFolder;   // where the system file's relative Includes are: "/etc/ssh"
};

// The places of the user running this process.
ConfigPlaces systemConfigPlaces();

// Whether a configuration file the run `argv` makes ssh read (its -F file, else the user's ~/.ssh/config and the
// system's file), or one they Include, has a line other than a comment that names `keyword` (in any case). Errs
// towards yes: a file that cannot be read (one that is missing aside), an Include this cannot follow (a token, a
// variable, too deep) count as naming it.
bool configurationMayName(const Words &argv, std::string_view keyword, const ConfigPlaces &places);

} // namespace tarn::openssh
