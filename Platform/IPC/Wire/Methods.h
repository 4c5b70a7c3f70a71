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

struct ParameterSpec
{
    constexpr ParameterSpec(Kind k, bool absentAllowed = false) : kind(k), optional(absentAllowed) {}

    Kind kind;
    bool optional; // may be absent (travels as null)

    friend constexpr bool operator==(const ParameterSpec &, const ParameterSpec &) = default;
};

// A parameter list as static data: parameters<Kind::String, ...>, with optional<Kind::X> for one that may be absent.
template<ParameterSpec... P>
inline constexpr std::array<ParameterSpec, sizeof...(P)> parameters{P...};
template<Kind K>
inline constexpr ParameterSpec optional{K, true};

struct MethodSpec
{
    std::string_view selector;
    std::span<const ParameterSpec> arguments;
    bool hasReply = false;
    std::span<const ParameterSpec> reply = {};
};

struct InterfaceSpec
{
    std::string_view name;
    std::span<const InterfaceSpec *const> adopted;
    std::span<const MethodSpec *const> methods;

    // The entry for a selector of this interface or one it adopts (its own entries first); nullptr when none.
    constexpr const MethodSpec *find(std::string_view selector) const
    {
        for (const MethodSpec *m : methods)
            if (m->selector == selector)
                return m;
        for (const InterfaceSpec *parent : adopted)
            if (const MethodSpec *m = parent->find(selector))
                return m;
        return nullptr;
    }
};

// Every value's kind matches its parameter's, or is null where the parameter may be absent. `kindOf` gives the kind
// of each value.
template<class Values, class KindOf>
bool valuesMatch(std::span<const ParameterSpec> parameters, const Values &values, KindOf kindOf)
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
