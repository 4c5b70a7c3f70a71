/*
 * Makes RsaKey values: generated pairs, unencrypted PEM private keys and DER public keys each end
 * up as one shared EVP_PKEY, and every factory returns an Error for bad sizes, malformed input or
 * a key that is not RSA. Public DER is tried as SubjectPublicKeyInfo first, then as bare PKCS#1,
 * and must be used up to its last byte. publicPart() re-reads the key's own PKCS#1 DER, so the
 * copy holds no private numbers.
 */
#include "Platform/Crypto/Core/RsaKey.h"

#include "Platform/Crypto/Core/OpenSslSupport.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <limits>

namespace tarn::crypto::core {

namespace {

// Refuses every passphrase question, so that an encrypted key fails instead of prompting on a terminal.
int noPassphrase(char *, int, int, void *)
{
    return -1;
}

openssl::UniquePkey decodeWhole(std::string_view der, EVP_PKEY *(*decode)(const unsigned char **, long))
{
    const auto *begin = reinterpret_cast<const unsigned char *>(der.data());
    const unsigned char *cursor = begin;
    openssl::UniquePkey key(decode(&cursor, long(der.size())));
    // The decoder moves the cursor past what it parsed; for example, 270 bytes of which 266 form a
    // key leave 4 behind, and the key is dropped.
    if (key && cursor != begin + der.size())
        key.reset(); // trailing bytes: not one key
    return key;
}

openssl::UniquePkey decodeDer(std::string_view der)
{
    // The d2i functions take a long length, so a longer view is refused rather than cut short.
    if (der.empty() || der.size() > std::size_t(std::numeric_limits<long>::max()))
        return nullptr;
    openssl::UniquePkey key = decodeWhole(der, [](const unsigned char **cursor, long length) {
        return d2i_PUBKEY(nullptr, cursor, length);
    });
    if (!key) {
        key = decodeWhole(der, [](const unsigned char **cursor, long length) {
            return d2i_PublicKey(EVP_PKEY_RSA, nullptr, cursor, length);
        });
    }
    // A PKCS#1 input always fails the first decoder, and that failure's queued errors would
    // otherwise show up in a later failure() message.
    openssl::discardErrors();
    return key;
}

} // namespace

RsaKey::RsaKey(std::shared_ptr<EVP_PKEY> key)
    : m_key(std::move(key))
{
}

Result<RsaKey> RsaKey::generate(int bits)
{
    if (bits < minimumKeyBits || bits > maximumKeyBits) {
        return Error{"An RSA key of " + std::to_string(bits) + " bits cannot be made: the size must be "
                     + std::to_string(minimumKeyBits) + " to " + std::to_string(maximumKeyBits) + " bits."};
    }
    openssl::UniquePkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0
        || EVP_PKEY_generate(context.get(), &generated) <= 0) {
        return Error{openssl::failure("The RSA key pair could not be generated.")};
    }
    // `generated` is set only on success; ownership passes to UniquePkey and then to the shared
    // pointer.
    return RsaKey(openssl::share(openssl::UniquePkey(generated)));
}

Result<RsaKey> RsaKey::fromPrivatePem(std::string_view pem)
{
    if (pem.empty() || pem.size() > std::size_t(std::numeric_limits<int>::max()))
        return Error{"The private key is empty or too large."};
    // BIO_new_mem_buf takes an int length, which is why the size is checked against INT_MAX above.
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), int(pem.size())), &BIO_free);
    if (!input)
        return Error{openssl::failure("The private key could not be read.")};
    // With noPassphrase, an encrypted PEM fails here instead of prompting.
    openssl::UniquePkey key(PEM_read_bio_PrivateKey(input.get(), nullptr, noPassphrase, nullptr));
    if (!key)
        return Error{openssl::failure("The private key is not an unencrypted PEM key.")};
    // PEM_read_bio_PrivateKey accepts any algorithm, so an EC key decodes fine and is refused only
    // here.
    if (!EVP_PKEY_is_a(key.get(), "RSA"))
        return Error{"The private key is not an RSA key."};
    return RsaKey(openssl::share(std::move(key)));
}

Result<RsaKey> RsaKey::fromPublicDer(std::string_view der)
{
    openssl::UniquePkey key = decodeDer(der);
    if (!key)
        return Error{"The public key is neither a PKCS#1 nor a SubjectPublicKeyInfo key."};
    if (!EVP_PKEY_is_a(key.get(), "RSA"))
        return Error{"The public key is not an RSA key."};
    return RsaKey(openssl::share(std::move(key)));
}

int RsaKey::bits() const noexcept
{
    return m_key ? EVP_PKEY_get_bits(m_key.get()) : 0;
}

RsaKey RsaKey::publicPart() const
{
    if (!m_key)
        return {};
    // PKCS#1 DER holds only the modulus and the exponent; if it cannot be encoded or read back,
    // the result is a null key.
    openssl::UniquePkey publicOnly = decodeDer(publicDer(KeyStructure::Pkcs1));
    return publicOnly ? RsaKey(openssl::share(std::move(publicOnly))) : RsaKey();
}

std::string RsaKey::publicDer(KeyStructure structure) const
{
    return m_key ? openssl::publicKeyDer(m_key.get(), structure) : std::string();
}

} // namespace tarn::crypto::core
