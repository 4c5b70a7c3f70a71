/*
 * Gives the core's RSA-OAEP and AES-GCM encryption Qt types: byte arrays go to the core as byte
 * views, and the core's string or secret results come back through adapted as QByteArray or
 * SecureBytes.
 */
#include "Platform/Crypto/AnswerEncryption.h"

namespace tarn::crypto {

Result<QByteArray> encrypt(const PublicKey &key, QByteArrayView plaintext, const RandomSource &random)
{
    return adapted<QByteArray>(core::encrypt(key.rsaKey(), bytesOf(plaintext), random),
                               [](const std::string &encrypted) { return QByteArray::fromStdString(encrypted); });
}

Result<QByteArray> encryptAnswer(const PublicKey &key, const QString &answer, const RandomSource &random)
{
    QByteArray utf8 = answer.toUtf8();
    // The result is kept aside first so that the UTF-8 copy is wiped whether encryption succeeded
    // or failed.
    Result<QByteArray> encrypted = encrypt(key, utf8, random);
    wipe(utf8);
    return encrypted;
}

Result<SecureBytes> decrypt(const PrivateKey &key, QByteArrayView encrypted)
{
    return adapted<SecureBytes>(core::decrypt(key.rsaKey(), bytesOf(encrypted)),
                                [](core::SecretBytes plaintext) { return SecureBytes(std::move(plaintext)); });
}

} // namespace tarn::crypto
