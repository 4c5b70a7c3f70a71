#pragma once

#include <cstdint>

namespace tarn::ipc {

// What a value on the wire is. The numbering is the wire tag and the index of the alternative in each side's value
// type (the Qt one and the plain one).
enum class Kind : std::uint8_t {
    Null,
    Bool,
    Int32,
    Int64,
    UInt16,
    UInt64,
    Double,
    String,
    Bytes,
    StringList,
    StringMap,
    FileHandle,
    Endpoint,
    WinSize,
};

inline constexpr int kindCount = int(Kind::WinSize) + 1;

// The kind's name for messages ("i64", "string list"); "unknown" for a number that is no kind.
const char *kindText(Kind kind);

} // namespace tarn::ipc
