#pragma once

#include "Platform/Crypto/Core/RsaKey.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

// Owners for OpenSSL objects and the wording of OpenSSL failures; for the crypto core's own sources.
namespace tarn::crypto::core::openssl {

struct PkeyFree
{
    void operator()(EVP_PKEY *key) const noexcept { EVP_PKEY_free(key); }
};
struct PkeyContextFree
{
    void operator()(EVP_PKEY_CTX *context) const noexcept { EVP_PKEY_CTX_free(context); }
};
struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX *context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using UniquePkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;
using UniqueCipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Shared ownership of a key that is never changed after it is made, so copies may be used from any thread.
using SharedPkey = std::shared_ptr<EVP_PKEY>;
SharedPkey share(UniquePkey key);

// The DER of the public half of `key`; empty when it cannot be encoded.
std::string publicKeyDer(EVP_PKEY *key, KeyStructure structure);

// `what` followed by OpenSSL's reason for the latest failure of this thread; empties the thread's error queue so
// that an old reason never shows up in a later message.
std::string failure(const std::string &what);

// Forgets the reasons queued by attempts that failed on purpose (trying one encoding after another).
void discardErrors();

} // namespace tarn::crypto::core::openssl
