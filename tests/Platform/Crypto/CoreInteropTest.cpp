#include "Platform/Crypto/AnswerEncryption.h"
#include "Platform/Crypto/Core/AnswerCipher.h"
#include "Platform/Crypto/Core/RsaKey.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarn::crypto;

namespace {

// A key pair of the crypto core, as the ssh wrapper's answer-key module makes it.
const core::RsaKey &wrapperKey()
{
    static const core::RsaKey key = core::RsaKey::generate().value();
    return key;
}

} // namespace

// The application encrypts with the Qt side for the public key a prompt brings (the DER the module hands out); the
// module decrypts with the core alone.
TEST(CryptoCoreInterop, TheQtSidesEncryptionOpensWithTheQtFreeDecryption)
{
    const std::string wire = wrapperKey().publicDer();
    const Result<PublicKey> promptKey = PublicKey::fromBytes(QByteArray::fromStdString(wire));
    ASSERT_TRUE(promptKey) << qPrintable(promptKey.errorMessage());

    const struct
    {
        const char *name;
        QString answer;
    } cases[] = {
        {"empty", QString()},
        {"ASCII", QStringLiteral("hunter2")},
        {"UTF-8", QStringLiteral("pässwörd ✓ 密码 \U0001F511")},
        {"1023 bytes", QString(1023, u'x')},
        {"1023 bytes of UTF-8", QString(341, QChar(0x20AC))}, // three bytes each
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Result<QByteArray> sealed = encryptAnswer(*promptKey, c.answer);
        ASSERT_TRUE(sealed) << qPrintable(sealed.errorMessage());
        const core::Result<core::SecretBytes> opened =
            core::decrypt(wrapperKey(), std::string_view(sealed->constData(), std::size_t(sealed->size())));
        ASSERT_TRUE(opened) << opened.errorMessage();
        EXPECT_EQ(opened->view(), c.answer.toStdString());
    }
}

// The other way round, and what the core refuses the Qt side refuses with the same words.
TEST(CryptoCoreInterop, TheCoresEncryptionOpensOnTheQtSideAndFailuresKeepTheirWords)
{
    const Result<PrivateKey> pair = PrivateKey::generate();
    ASSERT_TRUE(pair);
    const core::Result<core::RsaKey> publicKey = core::RsaKey::fromPublicDer(pair->publicKey().toDer().toStdString());
    ASSERT_TRUE(publicKey) << publicKey.errorMessage();
    EXPECT_EQ(publicKey->bits(), 2048);
    const core::Result<std::string> sealed = core::encrypt(*publicKey, "answer from the core");
    ASSERT_TRUE(sealed) << sealed.errorMessage();
    const Result<SecureBytes> opened = decrypt(*pair, QByteArray::fromStdString(*sealed));
    ASSERT_TRUE(opened) << qPrintable(opened.errorMessage());
    EXPECT_EQ(opened->view(), QByteArrayView("answer from the core"));

    QByteArray cut = QByteArray::fromStdString(*sealed);
    cut.chop(1);
    const Result<SecureBytes> qtRefused = decrypt(*pair, cut);
    const core::Result<core::SecretBytes> coreRefused = core::decrypt(pair->rsaKey(), cut.toStdString());
    ASSERT_FALSE(qtRefused);
    ASSERT_FALSE(coreRefused);
    EXPECT_EQ(qtRefused.errorMessage().toStdString(), coreRefused.errorMessage());
}
