/*
 * Helpers for the crypto core's OpenSSL use: moves a uniquely owned key into shared ownership,
 * encodes its public half as DER, and words the thread's latest OpenSSL error.
 */
#include "Platform/Crypto/Core/OpenSslSupport.h"

#include <openssl/err.h>
#include <openssl/x509.h>

namespace tarn::crypto::core::openssl {

SharedPkey share(UniquePkey key)
{
    return SharedPkey(key.release(), PkeyFree());
}

std::string publicKeyDer(EVP_PKEY *key, KeyStructure structure)
{
    unsigned char *der = nullptr;
    // When `der` starts null, i2d_* allocates the output itself; it is released with OPENSSL_free
    // below.
    const int length = structure == KeyStructure::Pkcs1 ? i2d_PublicKey(key, &der) : i2d_PUBKEY(key, &der);
    if (length <= 0) {
        discardErrors();
        return {};
    }
    std::string bytes(reinterpret_cast<const char *>(der), std::size_t(length));
    OPENSSL_free(der);
    return bytes;
}

std::string failure(const std::string &what)
{
    // Peeking keeps the newest code; clearing afterwards drops it along with every older entry.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0)
        return what;
    char reason[256] = {};
    ERR_error_string_n(code, reason, sizeof reason);
    return what + " (" + reason + ')';
}

void discardErrors()
{
    ERR_clear_error();
}

} // namespace tarn::crypto::core::openssl
