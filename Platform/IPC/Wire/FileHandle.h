#pragma once

#include <memory>

namespace tarn::ipc {

// A file descriptor owned by all copies of the handle together and closed with the last of them. Values that cross
// a connection carry their descriptors this way, so a message waiting in an outgoing queue keeps them open.
class FileHandle
{
public:
    FileHandle() = default;

    // Takes ownership of `fd` (an invalid handle for a negative one).
    static FileHandle adopt(int fd);
    // A close-on-exec duplicate of `fd` that the handle owns; invalid when `fd` cannot be duplicated.
    static FileHandle duplicate(int fd);

    bool isValid() const { return descriptor() >= 0; }
    int descriptor() const;

    // Gives up ownership for every copy: the caller now owns the descriptor. -1 when it was taken already.
    int take();

private:
    struct Shared;
    std::shared_ptr<Shared> d;
};

// The receiving end of an anonymous connection: a value that can travel inside a message and be connected to once
// (Connection::toEndpoint takes the descriptor out of every copy).
class Endpoint
{
public:
    Endpoint() = default;
    explicit Endpoint(FileHandle handle) : m_handle(std::move(handle)) {}

    bool isValid() const { return m_handle.isValid(); }
    const FileHandle &handle() const { return m_handle; }
    int take() { return m_handle.take(); }

private:
    FileHandle m_handle;
};

} // namespace tarn::ipc
