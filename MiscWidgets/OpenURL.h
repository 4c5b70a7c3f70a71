#pragma once

#include "Misc/Bundle.h"

#include <QString>

namespace tarn {

// Opens the URL that the bundle keeps under the key with the desktop's handler for it; nothing happens when there
// is none. Whether the desktop managed to open it is not looked at.
void openURL(const Bundle &bundle, const QString &forInfoDictionaryKey);

} // namespace tarn
