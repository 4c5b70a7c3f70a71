/*
 * Turns a type's mangled name into a readable one through the C++ ABI demangler.
 */
#include "Misc/TypeDescription.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace tarn {

QString typeDescription(const std::type_info &type)
{
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    // Falls back to the mangled name when demangling fails.
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
}

} // namespace tarn
