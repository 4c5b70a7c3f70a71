/*
 * Builds PrivateKey from the core's RSA factories; adapted() turns a core failure into a Qt Error
 * and wraps a success in PrivateKey.
 */
#include "Platform/Crypto/PrivateKey.h"

namespace tarn::crypto {

Result<PrivateKey> PrivateKey::generate(int bits)
{
    return adapted<PrivateKey>(core::RsaKey::generate(bits),
                               [](core::RsaKey key) { return PrivateKey(std::move(key)); });
}

Result<PrivateKey> PrivateKey::fromPem(QByteArrayView pem)
{
    return adapted<PrivateKey>(core::RsaKey::fromPrivatePem(bytesOf(pem)),
                               [](core::RsaKey key) { return PrivateKey(std::move(key)); });
}

} // namespace tarn::crypto
