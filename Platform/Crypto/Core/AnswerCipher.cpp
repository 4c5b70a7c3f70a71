/*
 * Seals a message for an RSA key and opens it again. A random AES session key is wrapped with
 * RSA-OAEP, using SHA-512 for both the hash and MGF1. The message is encrypted with AES-GCM under
 * that session key, the zero IV, and the key's PKCS#1 public DER as additional data. The output is
 * the wrapped key (as long as the modulus in bytes), then the ciphertext (as long as the
 * plaintext), then the tag. decrypt finds each part by the key's size and the tag size alone.
 */
#include "Platform/Crypto/Core/AnswerCipher.h"

#include "Platform/Crypto/Core/OpenSslSupport.h"

#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <array>
#include <cstring>
#include <limits>

namespace tarn::crypto::core {

namespace {

// The longest message handed to EVP in one piece (its lengths are int).
constexpr std::size_t largestMessage = std::numeric_limits<int>::max() / 2;

// The IV is the same for every message; only the session key, drawn anew on each encrypt call,
// changes between messages.
const std::array<unsigned char, gcmIvSize> zeroIv = {};

const EVP_CIPHER *gcmCipher(std::size_t keySize)
{
    // A 32-byte key selects AES-256 and any other length AES-128; decrypt rejects unwrapped keys
    // whose length differs from sessionKeySize before this runs.
    return keySize == 32 ? EVP_aes_256_gcm() : EVP_aes_128_gcm();
}

// An RSA-OAEP context with SHA-512 for both the hash and MGF1, for encryption or decryption.
openssl::UniquePkeyContext oaepContext(EVP_PKEY *key, bool forEncryption)
{
    openssl::UniquePkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context)
        return nullptr;
    const int started = forEncryption ? EVP_PKEY_encrypt_init(context.get()) : EVP_PKEY_decrypt_init(context.get());
    // Any failed step gives a null context, which both callers report as an error.
    if (started <= 0 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0
        || EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha512()) <= 0
        || EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha512()) <= 0) {
        return nullptr;
    }
    return context;
}

// AES-GCM over `input` into `output` (as long as the input) with the session key, the zero IV and the key's PKCS#1
// DER as additional data. Sealing writes the tag to `tag`; opening checks `tag` and fails when it does not match.
bool runGcm(bool sealing, const SecretBytes &sessionKey, const std::string &additionalData, std::string_view input,
            unsigned char *output, unsigned char *tag)
{
    const openssl::UniqueCipherContext context(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX *gcm = context.get();
    const int direction = sealing ? 1 : 0;
    // EVP takes the GCM IV length before the IV, so the cipher is set first, then the IV length,
    // and only then the key and IV.
    if (!gcm || EVP_CipherInit_ex(gcm, gcmCipher(sessionKey.size()), nullptr, nullptr, nullptr, direction) <= 0
        || EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_SET_IVLEN, int(gcmIvSize), nullptr) <= 0
        || EVP_CipherInit_ex(gcm, nullptr, nullptr, sessionKey.data(), zeroIv.data(), direction) <= 0) {
        return false;
    }
    int written = 0;
    const auto *aad = reinterpret_cast<const unsigned char *>(additionalData.data());
    // A null output makes this update take additional data only.
    if (EVP_CipherUpdate(gcm, nullptr, &written, aad, int(additionalData.size())) <= 0)
        return false;
    written = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(input.data());
    // An empty message skips the update but still gets a tag over the additional data, so sealing
    // an empty answer gives the wrapped key plus 16 tag bytes.
    if (!input.empty() && EVP_CipherUpdate(gcm, output, &written, in, int(input.size())) <= 0)
        return false;
    // When opening, the expected tag is set before the final call, and that call fails when the
    // tag does not match.
    if (!sealing && EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_SET_TAG, int(gcmTagSize), tag) <= 0)
        return false;
    int finalWritten = 0;
    if (EVP_CipherFinal_ex(gcm, output + written, &finalWritten) <= 0)
        return false;
    return !sealing || EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_GET_TAG, int(gcmTagSize), tag) > 0;
}

} // namespace

std::size_t sessionKeySize(int modulusBits) noexcept
{
    // For example, a 4096-bit key gives a 32-byte key (AES-256), and a 2048-bit key gives 16 bytes
    // (AES-128).
    return modulusBits >= 4096 ? 32 : 16;
}

bool systemRandom(unsigned char *buffer, std::size_t size)
{
    // RAND_bytes takes an int length, so larger requests fail instead of being cut short.
    return size <= std::size_t(std::numeric_limits<int>::max()) && RAND_bytes(buffer, int(size)) == 1;
}

Result<std::string> encrypt(const RsaKey &key, std::string_view plaintext, const RandomSource &random)
{
    if (key.isNull())
        return Error{"There is no public key to encrypt with."};
    if (plaintext.size() > largestMessage)
        return Error{"The message is too long to encrypt."};

    SecretBytes sessionKey(sessionKeySize(key.bits()));
    if (!random || !random(sessionKey.data(), sessionKey.size()))
        return Error{openssl::failure("No random bytes for the session key.")};

    const openssl::UniquePkeyContext rsa = oaepContext(key.evpKey(), true);
    std::size_t wrappedSize = 0;
    // A first call with a null output only asks for the wrapped size, for example 256 bytes for a
    // 2048-bit key.
    if (!rsa || EVP_PKEY_encrypt(rsa.get(), nullptr, &wrappedSize, sessionKey.data(), sessionKey.size()) <= 0)
        return Error{openssl::failure("The session key could not be encrypted with the RSA key.")};

    // With a 2048-bit key and a 5-byte answer, the buffer is 256 + 5 + 16 = 277 bytes.
    std::string encrypted(wrappedSize + plaintext.size() + gcmTagSize, '\0');
    auto *out = reinterpret_cast<unsigned char *>(encrypted.data());
    if (EVP_PKEY_encrypt(rsa.get(), out, &wrappedSize, sessionKey.data(), sessionKey.size()) <= 0)
        return Error{openssl::failure("The session key could not be encrypted with the RSA key.")};
    out += wrappedSize;

    // The tag lands directly after the ciphertext.
    if (!runGcm(true, sessionKey, key.publicDer(KeyStructure::Pkcs1), plaintext, out, out + plaintext.size()))
        return Error{openssl::failure("The message could not be encrypted with AES-GCM.")};
    // The second encrypt call may have lowered wrappedSize, so the string is cut to the sizes
    // actually written.
    encrypted.resize(wrappedSize + plaintext.size() + gcmTagSize);
    return encrypted;
}

Result<SecretBytes> decrypt(const RsaKey &key, std::string_view encrypted)
{
    if (key.isNull())
        return Error{"There is no private key to decrypt with."};
    const std::size_t wrappedSize = std::size_t(EVP_PKEY_get_size(key.evpKey()));
    if (encrypted.size() < wrappedSize + gcmTagSize)
        return Error{"The encrypted message is too short for this key."};
    // The first check guarantees that this subtraction cannot wrap.
    if (encrypted.size() - wrappedSize - gcmTagSize > largestMessage)
        return Error{"The encrypted message is too long."};

    const auto *in = reinterpret_cast<const unsigned char *>(encrypted.data());
    const std::size_t expectedKeySize = sessionKeySize(key.bits());
    // The unwrapped length is known only after decryption, so the buffer is as large as the
    // modulus and is truncated afterwards.
    SecretBytes sessionKey(wrappedSize);
    std::size_t keySize = sessionKey.size();
    const openssl::UniquePkeyContext rsa = oaepContext(key.evpKey(), false);
    if (!rsa || EVP_PKEY_decrypt(rsa.get(), sessionKey.data(), &keySize, in, wrappedSize) <= 0
        || keySize != expectedKeySize) {
        openssl::discardErrors(); // the reason of an OAEP failure is not for the sender to learn
        return Error{"The session key could not be decrypted with this RSA key."};
    }
    sessionKey.truncate(keySize);

    const std::string_view body = encrypted.substr(wrappedSize, encrypted.size() - wrappedSize - gcmTagSize);
    unsigned char tag[gcmTagSize];
    // runGcm takes a writable tag pointer, so the tag is copied out of the read-only input.
    std::memcpy(tag, encrypted.data() + encrypted.size() - gcmTagSize, gcmTagSize);
    SecretBytes plaintext(body.size());
    // The plaintext is returned only when the final GCM step accepted the tag.
    if (!runGcm(false, sessionKey, key.publicDer(KeyStructure::Pkcs1), body, plaintext.data(), tag)) {
        openssl::discardErrors();
        return Error{"The encrypted message failed its integrity check."};
    }
    return plaintext;
}

} // namespace tarn::crypto::core
