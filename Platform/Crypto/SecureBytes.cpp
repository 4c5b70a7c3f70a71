/*
 * Wipes secrets in Qt containers: a buffer held by no one else is overwritten with cleanse before
 * clear() releases it.
 */
#include "Platform/Crypto/SecureBytes.h"

namespace tarn::crypto {

void wipe(QByteArray &bytes) noexcept
{
    if (bytes.isDetached())
        core::cleanse(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

void wipe(QString &text) noexcept
{
    if (text.isDetached())
        core::cleanse(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace tarn::crypto
