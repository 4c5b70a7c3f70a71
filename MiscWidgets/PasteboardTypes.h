#pragma once

#include <QString>

namespace tarn::PasteboardType {

// Dragged or copied profiles of the main window (the profile JSON).
inline constexpr QLatin1String profiles{"application/x-io.tarnssh.profiles"};

// A list of file names, as file URLs.
inline constexpr QLatin1String filenames{"text/uri-list"};

} // namespace tarn::PasteboardType
