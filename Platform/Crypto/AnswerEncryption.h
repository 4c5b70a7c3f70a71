#pragma once

#include "Platform/Crypto/PrivateKey.h"
#include "Platform/Crypto/PublicKey.h"
#include "Platform/Crypto/Result.h"
#include "Platform/Crypto/SecureBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <functional>

// The one byte layout of an encrypted askpass answer, shared by the application (encrypt) and the ssh wrapper
// (decrypt):
//
//     RSA-OAEP(k) || AES-GCM ciphertext || tag
//
// RSA-OAEP uses SHA-512 for the hash and MGF1 and an empty label, and fills the modulus length. AES-GCM runs with
// the session key k, an IV of 16 zero bytes and, as additional data, the PKCS#1 RSAPublicKey DER of the key; the
// tag is 16 bytes. k is fresh for every message (which is what makes the fixed IV safe): 16 bytes, or 32 when the
// modulus has 4096 bits or more.
namespace tarn::crypto {

inline constexpr qsizetype gcmIvSize = 16;
inline constexpr qsizetype gcmTagSize = 16;

// The session key length for a modulus of `modulusBits`.
qsizetype sessionKeySize(int modulusBits) noexcept;

// Fills `size` bytes at `buffer`; false when it cannot. Tests inject a fixed source to pin the layout.
using RandomSource = std::function<bool(unsigned char *buffer, std::size_t size)>;
// OpenSSL's generator.
bool systemRandom(unsigned char *buffer, std::size_t size);

// Encrypts `plaintext` for `key`. `random` makes the session key; the OAEP seed always comes from OpenSSL's own
// generator.
Result<QByteArray> encrypt(const PublicKey &key, QByteArrayView plaintext, const RandomSource &random = systemRandom);

// Encrypts an answer as its UTF-8 bytes; the UTF-8 copy is wiped. An empty answer gives a valid message whose
// decryption is empty (an answer of nothing, not an absent one).
Result<QByteArray> encryptAnswer(const PublicKey &key, const QString &answer,
                                 const RandomSource &random = systemRandom);

// Decrypts what encrypt() made for this key pair. The tag is checked before any byte of the result is given out:
// a changed, cut or lengthened message, or one for another key, is an error.
Result<SecureBytes> decrypt(const PrivateKey &key, QByteArrayView encrypted);

} // namespace tarn::crypto
