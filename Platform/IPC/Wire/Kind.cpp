/*
 * Maps each Kind to a printable name by its numeric value; the array's order follows the enum's.
 */
#include "Platform/IPC/Wire/Kind.h"

#include <iterator>

namespace tarn::ipc {

const char *kindText(Kind kind)
{
    static const char *const names[] = {"null",   "bool",  "i32",    "i64",         "u16",
                                        "u64",    "double", "string", "bytes",       "string list",
                                        "string map", "file handle", "endpoint", "winsize"};
    // A kind added without a name here fails to compile.
    static_assert(std::size(names) == kindCount);
    const auto index = static_cast<unsigned>(kind);
    // A number beyond WinSize, e.g. 20, gives "unknown" instead of reading past the array.
    return index < std::size(names) ? names[index] : "unknown";
}

} // namespace tarn::ipc
