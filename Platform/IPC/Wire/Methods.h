#pragma once

#include "Platform/IPC/Wire/Kind.h"

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

// The description of a method table without Qt: each method's selector, argument and reply kinds and which of them
// may be absent. Declared once as constant data (TarnXPC/Signatures.h); the Qt side's tables are checked against it
// and programs without Qt check their messages with it.
namespace tarn::ipc::wire {

struct ParameterSignature
{
    constexpr ParameterSignature(Kind k, bool absentAllowed = false) : kind(k), optional(absentAllowed) {}

    Kind kind;
    bool optional; // may be absent (travels as null)

    friend constexpr bool operator==(const ParameterSignature &, const ParameterSignature &) = default;
};

// A parameter list as static data: parameters<Kind::String, ...>, with optional<Kind::X> for one that may be absent.
template<ParameterSignature... P>
inline constexpr std::array<ParameterSignature, sizeof...(P)> parameters{P...};
template<Kind K>
inline constexpr ParameterSignature optional{K, true};

struct MethodSignature
{
    std::string_view selector;
    std::span<const ParameterSignature> arguments;
    bool hasReply = false;
    std::span<const ParameterSignature> reply = {};
};

struct InterfaceSignature
{
    std::string_view name;
    std::span<const InterfaceSignature *const> adopted;
    std::span<const MethodSignature *const> methods;

    // The entry for a selector of this interface or one it adopts (its own entries first); nullptr when none.
    constexpr const MethodSignature *find(std::string_view selector) const
    {
        for (const MethodSignature *m : methods)
            if (m->selector == selector)
                return m;
        for (const InterfaceSignature *parent : adopted)
            if (const MethodSignature *m = parent->find(selector))
                return m;
        return nullptr;
    }
};

// Every value's kind matches its parameter's, or is null where the parameter may be absent. `kindOf` gives the kind
// of each value.
template<class Values, class KindOf>
bool valuesMatch(std::span<const ParameterSignature> parameters, const Values &values, KindOf kindOf)
{
    if (parameters.size() != std::size_t(values.size()))
        return false;
    std::size_t i = 0;
    for (const auto &value : values) {
        const Kind kind = kindOf(value);
        if (kind != parameters[i].kind && !(kind == Kind::Null && parameters[i].optional))
            return false;
        ++i;
    }
    return true;
}

} // namespace tarn::ipc::wire
