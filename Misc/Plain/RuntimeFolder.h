#pragma once

#include <string>

#include <sys/types.h>

// The private runtime folder and the folders of single processes in it. Paths are the file system's bytes.
namespace tarn::plain {

// Whether `path` is a real folder (not a link) of this user that nobody else may enter.
bool isPrivateFolder(const std::string &path);

// Makes the folder `path` with mode 0700 unless something is there already, then accepts it only when it is a
// private folder of ours: a shared place such as /tmp may hold a folder or a link planted under our name.
bool makePrivateFolder(const std::string &path, std::string *error = nullptr);

// The folder of this user's sockets, FIFOs and other files that live only while the programs run:
// "$XDG_RUNTIME_DIR/tarn", or "${TMPDIR:-/tmp}/tarntunnel-<uid>" where no absolute XDG_RUNTIME_DIR is set (CI and
// root shells). Made private on first use; empty, with `error` set, when it cannot be had.
std::string privateRuntimeFolder(std::string *error = nullptr);

// Folders of one process in the private runtime folder, named "<prefix>-<pid>-XXXXXX": the pid in the name lets
// whoever outlives the process clear away what it left.
inline constexpr char opensshRunFolderPrefix[] = "tarn-openssh"; // a run of the ssh wrapper

// Makes a new folder of the calling process (mode 0700); empty, with `error` set, when it cannot.
std::string makeProcessFolder(const std::string &prefix, std::string *error = nullptr);
// Removes, with all they hold, the folders that makeProcessFolder(prefix) made for the process `pid`.
void removeProcessFolders(const std::string &prefix, pid_t pid);
// The same for every process that no longer runs; a folder whose process still runs stays.
void removeFoldersOfEndedProcesses(const std::string &prefix);

// Removes `path` with everything in it; links in it are removed, never followed.
void removeFolder(const std::string &path);

} // namespace tarn::plain
