#pragma once

#include "Platform/Crypto/Result.h"

#include <QByteArray>
#include <QByteArrayView>

#include <openssl/types.h>

#include <memory>

namespace tarn::crypto {

// How the key is laid out inside DER or PEM: the bare RSAPublicKey of PKCS#1 ("RSA PUBLIC KEY") or the
// SubjectPublicKeyInfo of X.509 ("PUBLIC KEY").
enum class KeyStructure { Pkcs1, SubjectPublicKeyInfo };

// An RSA public key: what a prompt brings so that its answer can be encrypted. Copies share one immutable key.
class PublicKey
{
public:
    PublicKey() = default; // a null key, which every operation refuses

    // Reads the bytes as PEM text when they are UTF-8 text (armour removed, Base64 decoded), otherwise as DER
    // bytes; either may hold PKCS#1 or SubjectPublicKeyInfo. Keys of other kinds than RSA are refused.
    static Result<PublicKey> fromBytes(QByteArrayView bytes);

    bool isNull() const noexcept { return !m_key; }
    int bits() const noexcept; // the modulus length, 0 for a null key

    // The form a prompt should carry is toDer() (PKCS#1 DER): it is also the form the encryption binds to.
    QByteArray toDer(KeyStructure structure = KeyStructure::Pkcs1) const;
    QByteArray toPem(KeyStructure structure = KeyStructure::Pkcs1) const;

    // The OpenSSL key, owned by this object; for this library's own use.
    EVP_PKEY *evpKey() const noexcept { return m_key.get(); }

private:
    friend class PrivateKey;
    explicit PublicKey(std::shared_ptr<EVP_PKEY> key);
    // A key of its own made from the public numbers alone, so that it never keeps a private half alive.
    static PublicKey publicPartOf(EVP_PKEY *key);

    std::shared_ptr<EVP_PKEY> m_key;
};

} // namespace tarn::crypto
