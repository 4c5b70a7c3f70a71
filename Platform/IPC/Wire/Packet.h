#pragma once

#include "Platform/IPC/Wire/Codec.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What one packet carries: a message in its own form, or several messages behind the batch mark, each as its length
// (u32, little-endian) and its bytes. Only a packet of one message carries descriptors. Messages that queue behind
// others travel this way, many to a packet: one system call and one wake-up of the peer for all of them.
namespace tarn::ipc::wire {

// No message begins with it: a message's first byte is its form's version.
inline constexpr std::uint8_t batchMark = 0xb1;
inline constexpr std::size_t batchFrameSize = 4;
// A batch takes no more messages once it is this large; well within a packet's bound.
inline constexpr std::size_t batchLimit = 32 * 1024;
static_assert(batchLimit <= maximumMessageSize && batchMark != formVersion);

// A packet waiting to be sent, which the messages queued after it join while they fit. `Buffer` is a std::string
// or a QByteArray.
template<class Buffer>
class OutgoingBatch
{
public:
    // Takes the message, as the packet's first or behind those it holds; false, with the packet left as it was, when
    // it does not fit or either carries descriptors.
    bool add(const char *data, std::size_t size, std::vector<FileHandle> &handles)
    {
        if (m_count == 0) {
            if (!handles.empty()) {
                m_bytes.append(data, size);
                m_handles = std::move(handles);
            } else {
                m_bytes.reserve(decltype(m_bytes.size())(std::max(size + batchFrameSize + 1, std::size_t(1024))));
                m_bytes.append(reinterpret_cast<const char *>(&batchMark), 1);
                frame(data, size);
            }
            m_count = 1;
            return true;
        }
        if (!m_handles.empty() || !handles.empty() || !framed()
            || std::size_t(m_bytes.size()) + batchFrameSize + size > batchLimit)
            return false;
        // A second message makes a burst likely: the room for a full batch at once, not grown copy by copy.
        if (m_count == 1)
            m_bytes.reserve(decltype(m_bytes.size())(batchLimit));
        frame(data, size);
        ++m_count;
        return true;
    }

    std::size_t count() const { return m_count; }
    // The bytes to send: a lone message in its own form.
    const char *data() const { return m_bytes.data() + (lone() ? 1 + batchFrameSize : 0); }
    std::size_t size() const { return std::size_t(m_bytes.size()) - (lone() ? 1 + batchFrameSize : 0); }
    const std::vector<FileHandle> &handles() const { return m_handles; }

private:
    bool framed() const { return m_bytes.size() > 0 && static_cast<std::uint8_t>(m_bytes[0]) == batchMark; }
    bool lone() const { return m_count == 1 && framed(); }
    void frame(const char *data, std::size_t size)
    {
        char length[batchFrameSize];
        for (std::size_t i = 0; i < batchFrameSize; ++i)
            length[i] = char((std::uint32_t(size) >> (8 * i)) & 0xff);
        m_bytes.append(length, batchFrameSize);
        m_bytes.append(data, size);
    }

    Buffer m_bytes;
    std::vector<FileHandle> m_handles;
    std::size_t m_count = 0;
};

// Puts a message into the last packet of `queue` where it fits, else into a new packet at its end; `packetOf` gives
// the OutgoingBatch of a queue's element.
template<class Queue, class PacketOf>
void queueMessage(Queue &queue, PacketOf &&packetOf, const char *data, std::size_t size,
                  std::vector<FileHandle> &handles)
{
    if (queue.empty() || !packetOf(queue.back()).add(data, size, handles)) {
        queue.emplace_back();
        packetOf(queue.back()).add(data, size, handles);
    }
}

// Hands the messages of a received packet, each with its descriptors, to `each(std::string_view message,
// std::vector<FileHandle> handles)` in order, as long as it gives true. A malformed batch (descriptors with it, no
// message in it, a message cut short or of no bytes) is refused whole, with the reason in `error`, before any of its
// messages is handed on; false then, and false when `each` stopped.
template<class Each>
bool forEachMessage(std::string_view packet, std::vector<FileHandle> handles, Each &&each, std::string *error)
{
    if (packet.empty() || static_cast<std::uint8_t>(packet[0]) != batchMark)
        return each(packet, std::move(handles));
    const auto fail = [error](const char *why) {
        if (error)
            *error = why;
        return false;
    };
    if (!handles.empty())
        return fail("descriptors with a batch of messages");
    const auto lengthAt = [&packet](std::size_t pos) {
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < batchFrameSize; ++i)
            n |= std::uint32_t(static_cast<unsigned char>(packet[pos + i])) << (8 * i);
        return std::size_t(n);
    };
    std::size_t count = 0;
    for (std::size_t pos = 1; pos < packet.size(); ++count) {
        if (packet.size() - pos < batchFrameSize)
            return fail("a truncated batch");
        const std::size_t n = lengthAt(pos);
        pos += batchFrameSize;
        if (n == 0)
            return fail("an empty message in a batch");
        if (n > packet.size() - pos)
            return fail("a truncated batch");
        pos += n;
    }
    if (count == 0)
        return fail("an empty batch");
    for (std::size_t pos = 1; pos < packet.size();) {
        const std::size_t n = lengthAt(pos);
        pos += batchFrameSize;
        if (!each(packet.substr(pos, n), std::vector<FileHandle>()))
            return false;
        pos += n;
    }
    return true;
}

} // namespace tarn::ipc::wire
