#include "Platform/Crypto/PrivateKey.h"

#include "Platform/Crypto/OpenSslSupport.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <limits>

namespace tarn::crypto {

namespace {

// Refuses every passphrase question, so that an encrypted key fails instead of prompting on a terminal.
int noPassphrase(char *, int, int, void *)
{
    return -1;
}

} // namespace

PrivateKey::PrivateKey(std::shared_ptr<EVP_PKEY> key)
    : m_key(std::move(key))
{
}

Result<PrivateKey> PrivateKey::generate(int bits)
{
    if (bits < minimumKeyBits || bits > maximumKeyBits) {
        return Error{QStringLiteral("An RSA key of %1 bits cannot be made: the size must be %2 to %3 bits.")
                         .arg(bits)
                         .arg(minimumKeyBits)
                         .arg(maximumKeyBits)};
    }
    openssl::UniquePkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0
        || EVP_PKEY_generate(context.get(), &generated) <= 0) {
        return Error{openssl::failure(QStringLiteral("The RSA key pair could not be generated."))};
    }
    return PrivateKey(openssl::share(openssl::UniquePkey(generated)));
}

Result<PrivateKey> PrivateKey::fromPem(QByteArrayView pem)
{
    if (pem.isEmpty() || pem.size() > std::numeric_limits<int>::max())
        return Error{QStringLiteral("The private key is empty or too large.")};
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    if (!input)
        return Error{openssl::failure(QStringLiteral("The private key could not be read."))};
    openssl::UniquePkey key(PEM_read_bio_PrivateKey(input.get(), nullptr, noPassphrase, nullptr));
    if (!key)
        return Error{openssl::failure(QStringLiteral("The private key is not an unencrypted PEM key."))};
    if (!EVP_PKEY_is_a(key.get(), "RSA"))
        return Error{QStringLiteral("The private key is not an RSA key.")};
    return PrivateKey(openssl::share(std::move(key)));
}

int PrivateKey::bits() const noexcept
{
    return m_key ? EVP_PKEY_get_bits(m_key.get()) : 0;
}

PublicKey PrivateKey::publicKey() const
{
    return PublicKey::publicPartOf(m_key.get());
}

} // namespace tarn::crypto
