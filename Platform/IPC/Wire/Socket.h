#pragma once

#include "Platform/IPC/Wire/FileHandle.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// AF_UNIX SOCK_SEQPACKET sockets: packets with descriptors (SCM_RIGHTS), peer credentials, listening and connecting
// at a path. Errors are told as text in `error` where one is given.
namespace tarn::ipc::wire {

struct Credentials
{
    pid_t pid = 0;
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
};

// The credentials the kernel recorded for the peer of a connected socket.
std::optional<Credentials> peerCredentials(int fd);

enum class Result { Done, WouldBlock, Closed, Failed };

// Sends one packet without blocking and without SIGPIPE; `errorNumber` gets errno on Failed.
Result sendPacket(int fd, const char *data, std::size_t size, const std::vector<FileHandle> &handles,
                  int *errorNumber);

// Receives one packet without blocking into `buffer`, which holds `capacity` bytes (one more than a message may
// have, so that an oversized packet shows as such), and its descriptors into `handles` (close-on-exec descriptors
// that the caller owns). Failed (with the reason in `error`) for a packet over the size bound, cut control data or
// foreign control data.
Result receivePacket(int fd, char *buffer, std::size_t capacity, std::size_t &received,
                     std::vector<FileHandle> &handles, std::string *error);

// A connected, non-blocking, close-on-exec pair.
std::optional<std::pair<FileHandle, FileHandle>> makePair(std::string *error);

// A non-blocking listening socket at `path` (mode 0600). A stale socket file is replaced; a live one is an error.
FileHandle listenAt(const std::string &path, std::string *error);
// A non-blocking socket connected to `path`.
FileHandle connectTo(const std::string &path, std::string *error);

std::string errorText(int errorNumber);

} // namespace tarn::ipc::wire
