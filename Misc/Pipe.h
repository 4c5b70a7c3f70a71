#pragma once

#include "Misc/Plain/UniqueFd.h"

#include <string>

namespace tarn {

// Something that offers a reading and a writing file handle and can be closed.
class Pipeline
{
public:
    virtual ~Pipeline() = default;

    virtual UniqueFd &fileHandleForReading() = 0;
    virtual UniqueFd &fileHandleForWriting() = 0;
    // Throws std::system_error.
    virtual void close() = 0;
};

// An anonymous pipe. Both ends are close-on-exec; whoever hands one to a child process arranges its inheritance.
// The ends close when the pipe is destroyed, or earlier through their handles (reset()).
class Pipe final : public Pipeline
{
public:
    Pipe(); // throws std::system_error
    Pipe(Pipe &&) noexcept = default;
    Pipe &operator=(Pipe &&) noexcept = default;

    UniqueFd &fileHandleForReading() override { return m_read; }
    UniqueFd &fileHandleForWriting() override { return m_write; }
    // Does nothing: the handles own their descriptors.
    void close() override {}

private:
    UniqueFd m_read;
    UniqueFd m_write;
};

// Throws std::system_error for the C library error number `error`, with `what` and the system's text for it.
[[noreturn]] void throwPosixError(int error, const std::string &what);

} // namespace tarn
