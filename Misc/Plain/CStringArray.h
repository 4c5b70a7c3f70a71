#pragma once

#include <string>
#include <vector>

namespace tarn::plain {

// An argument or environment vector for the C library: each string's bytes and a NUL in one buffer, and a pointer
// to each followed by a null pointer. A string holding a NUL byte reaches C code cut at that byte.
class CStringArray
{
public:
    explicit CStringArray(const std::vector<std::string> &strings);
    CStringArray(const CStringArray &) = delete;
    CStringArray &operator=(const CStringArray &) = delete;

    // The pointers, valid while this object lives.
    char **data() { return m_pointers.data(); }

private:
    std::vector<char> m_buffer;
    std::vector<char *> m_pointers;
};

} // namespace tarn::plain
