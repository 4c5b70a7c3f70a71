#include "Platform/IPC/Value.h"

namespace tarn::ipc {

QString kindName(Kind kind)
{
    static const char *const names[] = {"null",   "bool",  "i32",    "i64",         "u16",
                                        "u64",    "double", "string", "bytes",       "string list",
                                        "string map", "file handle", "endpoint", "winsize"};
    const auto index = static_cast<std::size_t>(kind);
    return index < std::size(names) ? QLatin1String(names[index]) : QStringLiteral("unknown");
}

} // namespace tarn::ipc
