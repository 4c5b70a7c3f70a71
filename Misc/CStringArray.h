#pragma once

#include "Misc/Plain/CStringArray.h"

#include <QStringList>

#include <functional>
#include <utility>

namespace tarn {

// plain::CStringArray of Qt's strings, each as its UTF-8 bytes.
class CStringArray : public plain::CStringArray
{
public:
    explicit CStringArray(const QStringList &strings);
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
