#pragma once

#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace tarn {

// An argument or environment vector for the C library: each string's UTF-8 bytes and a NUL in one buffer, and a
// pointer to each followed by a null pointer. A string holding a NUL byte reaches C code cut at that byte.
class CStringArray
{
public:
    explicit CStringArray(const QStringList &strings);
    CStringArray(const CStringArray &) = delete;
    CStringArray &operator=(const CStringArray &) = delete;

    // The pointers, valid while this object lives.
    char **data() { return m_pointers.data(); }

private:
    std::vector<char> m_buffer;
    std::vector<char *> m_pointers;
};

// Calls `body` with a null-terminated argv-style array of `strings` and gives its result. The array lives only
// for the call: `body` must not keep the pointers.
template<class Body>
decltype(auto) withCStringArray(const QStringList &strings, Body &&body)
{
    CStringArray array(strings);
    return std::invoke(std::forward<Body>(body), array.data());
}

} // namespace tarn
