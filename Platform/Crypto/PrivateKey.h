#pragma once

#include "Platform/Crypto/Core/RsaKey.h"
#include "Platform/Crypto/PublicKey.h"
#include "Platform/Crypto/Result.h"

#include <QByteArrayView>

namespace tarn::crypto {

using core::defaultKeyBits;
using core::maximumKeyBits;
using core::minimumKeyBits;

// An RSA key pair whose private half stays in this process (the ssh wrapper makes one per run). OpenSSL clears the
// private numbers when the last copy goes.
class PrivateKey
{
public:
    PrivateKey() = default; // a null key, which every operation refuses

    static Result<PrivateKey> generate(int bits = defaultKeyBits);
    // An unencrypted PEM private key (PKCS#8 "PRIVATE KEY" or PKCS#1 "RSA PRIVATE KEY"); never asks for a passphrase.
    static Result<PrivateKey> fromPem(QByteArrayView pem);

    bool isNull() const noexcept { return m_key.isNull(); }
    int bits() const noexcept { return m_key.bits(); }
    PublicKey publicKey() const { return PublicKey(m_key.publicPart()); }

    // The crypto core's key; for this library's own use.
    const core::RsaKey &rsaKey() const noexcept { return m_key; }

private:
    explicit PrivateKey(core::RsaKey key) : m_key(std::move(key)) {}

    core::RsaKey m_key;
};

} // namespace tarn::crypto
