/*
 * Qt-typed twins of the crypto core's OpenSSL helpers: shares an owned key, encodes its public
 * half as DER into a QByteArray, and words the thread's latest OpenSSL error as a QString,
 * emptying the queue.
 */
#include "Platform/Crypto/OpenSslSupport.h"

#include <openssl/err.h>
#include <openssl/x509.h>

namespace tarn::crypto::openssl {

SharedPkey share(UniquePkey key)
{
    return SharedPkey(key.release(), PkeyFree());
}

QByteArray publicKeyDer(EVP_PKEY *key, KeyStructure structure)
{
    unsigned char *der = nullptr;
    const int length = structure == KeyStructure::Pkcs1 ? i2d_PublicKey(key, &der) : i2d_PUBKEY(key, &der);
    if (length <= 0) {
        discardErrors();
        return {};
    }
    // QByteArray copies the bytes, so OpenSSL's buffer can be freed right away.
    QByteArray bytes(reinterpret_cast<const char *>(der), length);
    OPENSSL_free(der);
    return bytes;
}

QString failure(const QString &what)
{
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return what;
    char reason[256] = {};
    ERR_error_string_n(code, reason, sizeof reason);
    return what + QStringLiteral(" (") + QString::fromUtf8(reason) + u')';
}

void discardErrors()
{
    ERR_clear_error();
}

} // namespace tarn::crypto::openssl
