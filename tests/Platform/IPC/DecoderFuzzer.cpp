// libFuzzer target for the message decoder. The first input byte picks how many descriptors arrive with the
// packet; the rest are the packet's bytes, one message or a batch of them. A message that decodes must encode again
// and decode to the same kinds, and no descriptor may stay open.
#include "Platform/IPC/Message.h"
#include "Platform/IPC/Wire/Packet.h"

#include <cstdint>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

using namespace tarn::ipc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::vector<FileHandle> handles;
    std::vector<int> fds;
    for (int i = 0; i < data[0] % (maximumDescriptorCount + 2); ++i) {
        handles.push_back(FileHandle::adopt(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
        fds.push_back(handles.back().descriptor());
    }
    const std::string_view packet(reinterpret_cast<const char *>(data + 1), size - 1);
    const auto each = [](std::string_view one, std::vector<FileHandle> with) {
        auto message = decodeMessage(QByteArray(one.data(), qsizetype(one.size())), std::move(with));
        if (message) {
            auto encoded = encodeMessage(*message);
            if (!encoded)
                std::abort();
            auto again = decodeMessage(encoded->bytes, encoded->handles);
            if (!again || again->values.size() != message->values.size())
                std::abort();
            for (qsizetype i = 0; i < message->values.size(); ++i)
                if (again->values[i].kind() != message->values[i].kind())
                    std::abort();
        }
        return true;
    };
    wire::forEachMessage(packet, std::move(handles), each, nullptr);
    for (int fd : fds)
        if (::fcntl(fd, F_GETFD) != -1)
            std::abort();
    return 0;
}
