#pragma once

#include <QString>

#include <typeinfo>

namespace tarn {

// The readable name of a type.
QString typeDescription(const std::type_info &type);

// The name of `value`'s type; for an object of a class with virtual functions, its dynamic type.
template<class T>
QString typeDescription(const T &value)
{
    return typeDescription(typeid(value));
}

} // namespace tarn
