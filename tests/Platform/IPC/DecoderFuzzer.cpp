// libFuzzer target for the message decoder. The first input byte picks how many descriptors arrive with the
// message; the rest are the message bytes. A message that decodes must encode again and decode to the same kinds,
// and no descriptor may stay open.
#include "Platform/IPC/Message.h"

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
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    {
        auto message = decodeMessage(bytes, std::move(handles));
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
    }
    for (int fd : fds)
        if (::fcntl(fd, F_GETFD) != -1)
            std::abort();
    return 0;
}
