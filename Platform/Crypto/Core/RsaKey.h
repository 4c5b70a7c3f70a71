#pragma once

#include "Platform/Crypto/Core/Result.h"

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace tarn::crypto::core {

inline constexpr int defaultKeyBits = 2048;
inline constexpr int minimumKeyBits = 2048;
inline constexpr int maximumKeyBits = 16384; // OpenSSL's own limit for RSA operations

// How the key is laid out inside DER or PEM: the bare RSAPublicKey of PKCS#1 ("RSA PUBLIC KEY") or the
// SubjectPublicKeyInfo of X.509 ("PUBLIC KEY").
enum class KeyStructure { Pkcs1, SubjectPublicKeyInfo };

// An RSA key: a pair whose private half stays in this process, or a public key alone. Copies share one immutable
// key; OpenSSL clears the private numbers when the last copy goes.
class RsaKey
{
public:
    RsaKey() = default; // a null key, which every operation refuses

    static Result<RsaKey> generate(int bits = defaultKeyBits);
    // An unencrypted PEM private key (PKCS#8 "PRIVATE KEY" or PKCS#1 "RSA PRIVATE KEY"); never asks for a passphrase.
    static Result<RsaKey> fromPrivatePem(std::string_view pem);
    // The DER of a public key, PKCS#1 or SubjectPublicKeyInfo, with nothing after it. Keys of other kinds than RSA
    // are refused.
    static Result<RsaKey> fromPublicDer(std::string_view der);

    bool isNull() const noexcept { return !m_key; }
    int bits() const noexcept; // the modulus length, 0 for a null key

    // A key of its own made from the public numbers alone, so that it never keeps a private half alive.
    RsaKey publicPart() const;
    // The DER of the public half; empty for a null key. PKCS#1 is the form a prompt carries and the encryption
    // binds to.
    std::string publicDer(KeyStructure structure = KeyStructure::Pkcs1) const;

    // The OpenSSL key, owned by this object; for the crypto core's own use.
    EVP_PKEY *evpKey() const noexcept { return m_key.get(); }

private:
    explicit RsaKey(std::shared_ptr<EVP_PKEY> key);

    std::shared_ptr<EVP_PKEY> m_key;
};

} // namespace tarn::crypto::core
