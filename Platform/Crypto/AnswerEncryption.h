#pragma once

#include "Platform/Crypto/Core/AnswerCipher.h"
#include "Platform/Crypto/PrivateKey.h"
#include "Platform/Crypto/PublicKey.h"
#include "Platform/Crypto/Result.h"
#include "Platform/Crypto/SecureBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The encryption of askpass answers with Qt's types, over the crypto core (Platform/Crypto/Core/AnswerCipher.h
// describes the byte layout, which the ssh wrapper's decryption shares).
namespace tarn::crypto {

inline constexpr qsizetype gcmIvSize = qsizetype(core::gcmIvSize);
inline constexpr qsizetype gcmTagSize = qsizetype(core::gcmTagSize);

// The session key length for a modulus of `modulusBits`.
inline qsizetype sessionKeySize(int modulusBits) noexcept
{
    return qsizetype(core::sessionKeySize(modulusBits));
}

using core::RandomSource;
using core::systemRandom;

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
