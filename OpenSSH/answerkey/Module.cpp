// libtarn-answer-key.so: the answer key of a run over Platform/Crypto (RSA-OAEP-SHA512 wrapping an AES-GCM key, the
// layout the application seals with). The wrapper loads it at a run's first prompt.

#include "OpenSSH/AnswerKey.h"
#include "Platform/Crypto/AnswerEncryption.h"
#include "Platform/Crypto/PrivateKey.h"

namespace {

using namespace tarn;

class CryptoAnswerKey final : public openssh::AnswerKey
{
public:
    explicit CryptoAnswerKey(crypto::PrivateKey key) : m_key(std::move(key))
    {
        const QByteArray der = m_key.publicKey().toDer();
        m_publicKeyDer.assign(der.constData(), std::size_t(der.size()));
    }

    std::string publicKeyDer() const override { return m_publicKeyDer; }

    bool open(std::string_view sealed, openssh::WipedBytes &answer, std::string *error) const override
    {
        auto plain = crypto::decrypt(m_key, QByteArrayView(sealed.data(), qsizetype(sealed.size())));
        if (!plain) {
            *error = plain.errorMessage().toStdString();
            return false;
        }
        answer.assign(plain->data(), std::size_t(plain->size()));
        return true;
    }

private:
    crypto::PrivateKey m_key;
    std::string m_publicKeyDer;
};

} // namespace

extern "C" tarn::openssh::AnswerKey *tarnMakeAnswerKey(std::string *error)
{
    auto key = tarn::crypto::PrivateKey::generate();
    if (!key) {
        *error = key.errorMessage().toStdString();
        return nullptr;
    }
    return new CryptoAnswerKey(std::move(*key));
}

// The entry point's type is the one the wrapper looks it up with.
static_assert(std::is_same_v<decltype(tarnMakeAnswerKey), tarn::openssh::MakeAnswerKey>);
