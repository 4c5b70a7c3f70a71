#pragma once

#include "Platform/ObjectStore/Model.h"
#include "Platform/ObjectStore/Value.h"

#include <QUrl>

#include <cstdint>
#include <optional>
#include <type_traits>

namespace tarn::coredata {

using ostore::AttrType;
using ostore::Value;

// For each kind of value an attribute can hold: the attribute type that stores it, and the conversions to and from
// the stored (native) form.
template<class T>
struct AttributeTraits;

namespace detail {

template<class T>
std::optional<T> numberFromNative(const Value &native)
{
    if (const auto *i = std::get_if<qint64>(&native))
        return static_cast<T>(*i);
    if (const auto *d = std::get_if<double>(&native))
        return static_cast<T>(*d);
    if (const auto *b = std::get_if<bool>(&native))
        return static_cast<T>(*b ? 1 : 0);
    return std::nullopt;
}

template<class T, AttrType Type>
struct NumberTraits
{
    static constexpr AttrType nativeAttributeType = Type;
    static std::optional<T> valueFromNative(const Value &native) { return numberFromNative<T>(native); }
    static Value nativeValue(T value)
    {
        if constexpr (std::is_floating_point_v<T>)
            return double(value);
        else
            return qint64(value);
    }
};

template<class T, AttrType Type>
struct PlainTraits
{
    static constexpr AttrType nativeAttributeType = Type;
    static std::optional<T> valueFromNative(const Value &native)
    {
        if (const auto *v = std::get_if<T>(&native))
            return *v;
        return std::nullopt;
    }
    static Value nativeValue(const T &value) { return value; }
};

} // namespace detail

template<>
struct AttributeTraits<bool>
{
    static constexpr AttrType nativeAttributeType = AttrType::Bool;
    static std::optional<bool> valueFromNative(const Value &native)
    {
        const auto number = ostore::numberOf(native);
        return number ? std::optional<bool>(*number != 0.0) : std::nullopt;
    }
    static Value nativeValue(bool value) { return value; }
};

template<> struct AttributeTraits<double> : detail::NumberTraits<double, AttrType::Double> {};
template<> struct AttributeTraits<float> : detail::NumberTraits<float, AttrType::Float> {};
// 8-bit integers are stored as 16-bit ones.
template<> struct AttributeTraits<std::int8_t> : detail::NumberTraits<std::int8_t, AttrType::Int16> {};
template<> struct AttributeTraits<std::int16_t> : detail::NumberTraits<std::int16_t, AttrType::Int16> {};
template<> struct AttributeTraits<std::int32_t> : detail::NumberTraits<std::int32_t, AttrType::Int32> {};
template<> struct AttributeTraits<std::int64_t> : detail::NumberTraits<std::int64_t, AttrType::Int64> {};
template<> struct AttributeTraits<QString> : detail::PlainTraits<QString, AttrType::String> {};
template<> struct AttributeTraits<QByteArray> : detail::PlainTraits<QByteArray, AttrType::Binary> {};
template<> struct AttributeTraits<QDateTime> : detail::PlainTraits<QDateTime, AttrType::Date> {};
template<> struct AttributeTraits<ostore::ObjectID> : detail::PlainTraits<ostore::ObjectID, AttrType::ObjectIDType> {};

// URLs are kept as their text.
template<>
struct AttributeTraits<QUrl>
{
    static constexpr AttrType nativeAttributeType = AttrType::String;
    static std::optional<QUrl> valueFromNative(const Value &native);
    static Value nativeValue(const QUrl &value) { return value.toString(QUrl::FullyEncoded); }
};

// UUIDs are kept as lower-case text; upper-case text reads as well.
template<>
struct AttributeTraits<QUuid>
{
    static constexpr AttrType nativeAttributeType = AttrType::String;
    static std::optional<QUuid> valueFromNative(const Value &native);
    static Value nativeValue(const QUuid &value) { return value.toString(QUuid::WithoutBraces).toLower(); }
};

template<class T>
concept QueryableAttributeType = requires(const Value &native, const T &value) {
    { AttributeTraits<T>::nativeAttributeType } -> std::convertible_to<AttrType>;
    { AttributeTraits<T>::valueFromNative(native) } -> std::same_as<std::optional<T>>;
    { AttributeTraits<T>::nativeValue(value) } -> std::convertible_to<Value>;
};

// The kinds that may serve as the unique value of an imported object: all but object IDs.
template<class T>
concept ImportableAttributeType = QueryableAttributeType<T> && !std::is_same_v<T, ostore::ObjectID>;

// The value as a predicate compares it with an attribute ("%K == %@" with the value itself as the argument).
template<class T>
Value predicateValue(const T &value)
{
    if constexpr (std::is_same_v<T, QUuid> || std::is_same_v<T, QString> || std::is_same_v<T, bool>
                  || std::is_same_v<T, QByteArray> || std::is_same_v<T, QDateTime>)
        return value;
    else if constexpr (std::is_same_v<T, QUrl>)
        return value.toString(QUrl::FullyEncoded);
    else if constexpr (std::is_floating_point_v<T>)
        return double(value);
    else
        return qint64(value);
}

} // namespace tarn::coredata
