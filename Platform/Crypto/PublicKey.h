#pragma once

#include "Platform/Crypto/Core/RsaKey.h"
#include "Platform/Crypto/Result.h"

#include <QByteArray>
#include <QByteArrayView>

namespace tarn::crypto {

using KeyStructure = core::KeyStructure;

// An RSA public key: what a prompt brings so that its answer can be encrypted. Copies share one immutable key.
class PublicKey
{
public:
    PublicKey() = default; // a null key, which every operation refuses

    // Reads the bytes as PEM text when they are UTF-8 text (armour removed, Base64 decoded), otherwise as DER
    // bytes; either may hold PKCS#1 or SubjectPublicKeyInfo. Keys of other kinds than RSA are refused.
    static Result<PublicKey> fromBytes(QByteArrayView bytes);

    bool isNull() const noexcept { return m_key.isNull(); }
    int bits() const noexcept { return m_key.bits(); } // the modulus length, 0 for a null key

    // The form a prompt should carry is toDer() (PKCS#1 DER): it is also the form the encryption binds to.
    QByteArray toDer(KeyStructure structure = KeyStructure::Pkcs1) const;
    QByteArray toPem(KeyStructure structure = KeyStructure::Pkcs1) const;

    // The crypto core's key; for this library's own use.
    const core::RsaKey &rsaKey() const noexcept { return m_key; }

private:
    friend class PrivateKey;
    explicit PublicKey(core::RsaKey key) : m_key(std::move(key)) {}

    core::RsaKey m_key;
};

} // namespace tarn::crypto
