/*
 * Implements the non-template parts of the wire form: UTF-8 checking and repair, and the Decoder
 * readers that readValue and decodeMessage call field by field. The Decoder moves forward from
 * m_pos over a buffer it does not own; each reader checks remaining() before consuming, fail keeps
 * only the first reason, and handle marks descriptors used so that finish can require every
 * received one to be claimed exactly once.
 */
#include "Platform/IPC/Wire/Codec.h"

namespace tarn::ipc::wire {

namespace {

// The length of the UTF-8 sequence at the start of `text`, 0 when none starts there.
std::size_t sequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The bound check makes a sequence cut off at the end of text give 0 rather than read past it.
    const auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xc0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    if (lead >= 0xc2 && lead <= 0xdf)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if ((lead == 0xe0 && byte(1) < 0xa0) || (lead == 0xed && byte(1) >= 0xa0)) // overlong, surrogate
            return 0;
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if ((lead == 0xf0 && byte(1) < 0x90) || (lead == 0xf4 && byte(1) >= 0x90)) // overlong, above U+10FFFF
            return 0;
        return 4;
    }
    // Stray continuation bytes 0x80 to 0xBF and leads of 0xF5 or above start no sequence.
    return 0;
}

} // namespace

bool isUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // Most text is ASCII: its runs are passed eight bytes at a time.
        for (std::uint64_t word; text.size() - i >= sizeof word; i += sizeof word) {
            std::memcpy(&word, text.data() + i, sizeof word);
            // The mask picks each byte's high bit, so any set bit means a non-ASCII byte in this
            // word; the scan stops there and sequenceLength takes over from the word's first byte.
            if (word & 0x8080808080808080ull)
                break;
        }
        if (i == text.size())
            break;
        const std::size_t length = sequenceLength(text.substr(i));
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string validUtf8(std::string_view text)
{
    std::string valid;
    valid.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = sequenceLength(text);
        if (length == 0) {
            // Each bad byte becomes one U+FFFD and reading resumes at the next byte, so a cut
            // sequence E2 82 gives two replacements.
            valid += "\xef\xbf\xbd";
            text.remove_prefix(1);
        } else {
            valid.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return valid;
}

// m_used starts all false, one flag per received handle.
Decoder::Decoder(const char *data, std::size_t size, std::vector<FileHandle> handles)
    : m_data(data), m_size(size), m_handles(std::move(handles)), m_used(m_handles.size())
{
}

bool Decoder::header(Header &out, std::uint16_t &valueCount)
{
    std::uint8_t version = 0, type = 0, flags = 0;
    // Fields are read in wire order and the chain stops at the first that is short or not UTF-8.
    if (!(number(version) && number(type) && number(flags) && number(out.serial) && number(out.replyTo)
          && text(out.selector) && number(valueCount)))
        return false;
    if (version != formVersion)
        return fail("an unknown message version");
    if (type != std::uint8_t(MessageType::Call) && type != std::uint8_t(MessageType::Reply))
        return fail("an unknown message type");
    if (flags & ~wantsReplyFlag)
        return fail("unknown message flags");
    // Every value takes at least its tag.
    if (valueCount > remaining())
        return fail("a count larger than the message");
    out.type = static_cast<MessageType>(type);
    out.wantsReply = flags & wantsReplyFlag;
    return true;
}

bool Decoder::kind(Kind &out)
{
    std::uint8_t tag = 0;
    if (!number(tag))
        return false;
    // Any tag is taken here; readValue refuses tags outside Kind.
    out = static_cast<Kind>(tag);
    return true;
}

bool Decoder::flag(bool &out)
{
    std::uint8_t b = 0;
    if (!number(b))
        return false;
    if (b > 1)
        return fail("a flag that is neither 0 nor 1");
    out = b == 1;
    return true;
}

bool Decoder::real(double &out)
{
    std::uint64_t bits = 0;
    if (!number(bits))
        return false;
    // The bits are copied unchanged, so NaN payloads and -0.0 arrive as they were sent.
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

bool Decoder::bytes(std::string_view &out)
{
    std::uint32_t size = 0;
    if (!number(size))
        return false;
    // Checked against remaining() before m_pos moves, so a length near 2^32 cannot run past the
    // buffer.
    if (size > remaining())
        return fail("truncated");
    out = std::string_view(m_data + m_pos, size);
    m_pos += size;
    return true;
}

bool Decoder::text(std::string_view &out)
{
    if (!bytes(out))
        return false;
    return isUtf8(out) || fail("text that is not UTF-8");
}

bool Decoder::count(std::uint32_t &out, std::size_t minimumSize)
{
    if (!number(out))
        return false;
    // Dividing avoids multiplying the count: with 20 bytes left and minimumSize 4, at most 5
    // elements may be claimed.
    if (out > remaining() / minimumSize)
        return fail("a count larger than the message");
    return true;
}

bool Decoder::handle(FileHandle &out)
{
    std::uint8_t index = 0;
    if (!number(index))
        return false;
    // With two handles received, index 2 or a second use of index 0 is refused.
    if (index >= m_handles.size() || m_used[index])
        return fail("a descriptor index that is out of range or used twice");
    m_used[index] = true;
    out = m_handles[index];
    return true;
}

bool Decoder::winSize(winsize &out)
{
    return number(out.ws_row) && number(out.ws_col) && number(out.ws_xpixel) && number(out.ws_ypixel);
}

bool Decoder::finish()
{
    if (remaining() != 0)
        return fail("bytes after the last value");
    // finish runs after every value was read, so an unclaimed handle means more descriptors came
    // than the values name.
    for (bool used : m_used)
        if (!used)
            return fail("a descriptor that no value uses");
    return true;
}

} // namespace tarn::ipc::wire
