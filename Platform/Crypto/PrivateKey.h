#pragma once

#include "Platform/Crypto/PublicKey.h"
#include "Platform/Crypto/Result.h"

#include <QByteArrayView>

#include <openssl/types.h>

#include <memory>

namespace tarn::crypto {

inline constexpr int defaultKeyBits = 2048;
inline constexpr int minimumKeyBits = 2048;
inline constexpr int maximumKeyBits = 16384; // OpenSSL's own limit for RSA operations

// An RSA key pair whose private half stays in this process (the ssh wrapper makes one per run). OpenSSL clears the
// private numbers when the last copy goes.
class PrivateKey
{
public:
    PrivateKey() = default; // a null key, which every operation refuses

    static Result<PrivateKey> generate(int bits = defaultKeyBits);
    // An unencrypted PEM private key (PKCS#8 "PRIVATE KEY" or PKCS#1 "RSA PRIVATE KEY"); never asks for a passphrase.
    static Result<PrivateKey> fromPem(QByteArrayView pem);

    bool isNull() const noexcept { return !m_key; }
    int bits() const noexcept;
    PublicKey publicKey() const;

    // The OpenSSL key, owned by this object; for this library's own use.
    EVP_PKEY *evpKey() const noexcept { return m_key.get(); }

private:
    explicit PrivateKey(std::shared_ptr<EVP_PKEY> key);

    std::shared_ptr<EVP_PKEY> m_key;
};

} // namespace tarn::crypto
