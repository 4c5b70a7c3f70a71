// libtarn-answer-key.so: the answer key of a run over the crypto core (RSA-OAEP-SHA512 wrapping an AES-GCM key, the
// layout the application seals with). The wrapper loads it at a run's first prompt; it maps libcrypto, not Qt.

#include "OpenSSH/AnswerKey.h"
#include "Platform/Crypto/Core/AnswerCipher.h"
#include "Platform/Crypto/Core/RsaKey.h"

namespace {

using namespace tarn;

class CryptoAnswerKey final : public openssh::AnswerKey
{
public:
    explicit CryptoAnswerKey(crypto::core::RsaKey key) : m_key(std::move(key)), m_publicKeyDer(m_key.publicDer()) {}

    std::string publicKeyDer() const override { return m_publicKeyDer; }

    bool open(std::string_view sealed, openssh::WipedBytes &answer, std::string *error) const override
    {
        auto plain = crypto::core::decrypt(m_key, sealed);
        if (!plain) {
            *error = plain.errorMessage();
            return false;
        }
        answer.assign(plain->data(), plain->size());
        return true;
    }

private:
    crypto::core::RsaKey m_key;
    std::string m_publicKeyDer;
};

} // namespace

extern "C" tarn::openssh::AnswerKey *tarnMakeAnswerKey(std::string *error)
{
    auto key = tarn::crypto::core::RsaKey::generate();
    if (!key) {
        *error = key.errorMessage();
        return nullptr;
    }
    return new CryptoAnswerKey(std::move(*key));
}

// The entry point's type is the one the wrapper looks it up with.
static_assert(std::is_same_v<decltype(tarnMakeAnswerKey), tarn::openssh::MakeAnswerKey>);
