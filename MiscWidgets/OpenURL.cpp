/*
 * Looks up the key's URL in the bundle and hands it to QDesktopServices when one is there.
 */
#include "MiscWidgets/OpenURL.h"

#include <QDesktopServices>

namespace tarn {

void openURL(const Bundle &bundle, const QString &forInfoDictionaryKey)
{
    if (const auto url = bundle.url(forInfoDictionaryKey))
        QDesktopServices::openUrl(*url);
}

} // namespace tarn
