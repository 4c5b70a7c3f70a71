#include "Misc/CStringArray.h"

#include "Misc/PlainStrings.h"

namespace tarn {

// Hands the strings to the plain array as UTF-8 std::strings.
CStringArray::CStringArray(const QStringList &strings) : plain::CStringArray(toStdStrings(strings)) {}

} // namespace tarn
