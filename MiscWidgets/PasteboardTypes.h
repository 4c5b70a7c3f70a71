#pragma once

#include <QString>

namespace tarn::PasteboardType {

// Dragged or copied profiles of the main window (the profile JSON).
inline constexpr QLatin1String profiles{"application/x-io.tarnssh.profiles"};

// Forwarding rows dragged within the profile editor's table, to reorder them: JSON {"source": the table model's
// token, "rows": the ascending row numbers}.
inline constexpr QLatin1String forwardingRows{"application/x-io.tarnssh.forwarding-rows"};

// A list of file names, as file URLs.
inline constexpr QLatin1String filenames{"text/uri-list"};

} // namespace tarn::PasteboardType
