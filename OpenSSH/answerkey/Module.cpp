// libtarn-answer-key.so: the answer key of a run over the crypto core (RSA-OAEP-SHA512 wrapping an AES-GCM key, the
// layout the application seals with). The wrapper loads it at a run's first prompt; it maps libcrypto, not Qt.

#include "OpenSSH/AnswerKeyModule.h"
#include "Platform/Crypto/Core/AnswerCipher.h"
#include "Platform/Crypto/Core/RsaKey.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

struct TarnAnswerKey
{
    tarn::crypto::core::RsaKey key;
    std::string publicDer;
};

namespace {

void tell(const std::string &reason, char *error, size_t errorSize)
{
    if (error && errorSize > 0)
        std::snprintf(error, errorSize, "%s", reason.c_str());
}

} // namespace

extern "C" TarnAnswerKey *tarnAnswerKeyMake(char *error, size_t errorSize) noexcept
{
    auto key = tarn::crypto::core::RsaKey::generate();
    if (!key) {
        tell(key.errorMessage(), error, errorSize);
        return nullptr;
    }
    std::string publicDer = key->publicDer();
    auto *made = new (std::nothrow) TarnAnswerKey{std::move(*key), std::move(publicDer)};
    if (!made)
        tell("no memory for the key", error, errorSize);
    return made;
}

extern "C" void tarnAnswerKeyPublicDer(const TarnAnswerKey *key, const unsigned char **der, size_t *size) noexcept
{
    *der = reinterpret_cast<const unsigned char *>(key->publicDer.data());
    *size = key->publicDer.size();
}

extern "C" int tarnAnswerKeyOpen(const TarnAnswerKey *key, const unsigned char *sealed, size_t sealedSize,
                                 unsigned char *answer, size_t capacity, size_t *answerSize, char *error,
                                 size_t errorSize) noexcept
{
    const auto plain =
        tarn::crypto::core::decrypt(key->key, std::string_view(reinterpret_cast<const char *>(sealed), sealedSize));
    if (!plain) {
        tell(plain.errorMessage(), error, errorSize);
        return 0;
    }
    if (plain->size() > capacity) {
        tell("the answer is larger than the room given for it", error, errorSize);
        return 0;
    }
    if (!plain->empty()) // an empty room may come as a null pointer, which memcpy must not be given
        std::memcpy(answer, plain->data(), plain->size());
    *answerSize = plain->size();
    return 1;
}

extern "C" void tarnAnswerKeyFree(TarnAnswerKey *key) noexcept
{
    delete key;
}

// The functions' types are the ones the wrapper looks them up with.
static_assert(std::is_same_v<decltype(tarnAnswerKeyMake), TarnAnswerKeyMake>);
static_assert(std::is_same_v<decltype(tarnAnswerKeyPublicDer), TarnAnswerKeyPublicDer>);
static_assert(std::is_same_v<decltype(tarnAnswerKeyOpen), TarnAnswerKeyOpen>);
static_assert(std::is_same_v<decltype(tarnAnswerKeyFree), TarnAnswerKeyFree>);
