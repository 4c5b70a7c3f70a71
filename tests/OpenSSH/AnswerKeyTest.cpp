// The wrapper's answer key over the built module, which it reaches through the module's C functions alone.

#include "OpenSSH/AnswerKey.h"
#include "OpenSSH/Prompts.h"
#include "Platform/Crypto/Core/AnswerCipher.h"
#include "Platform/Crypto/Core/RsaKey.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarn;
using openssh::AnswerKey;

namespace {

// The module is taken from the build's binary directory under the wrapper's own module name.
std::string modulePath()
{
    return test::buildBinDir().toStdString() + '/' + openssh::answerKeyModuleName;
}

// Reads each byte as one char, so a UTF-8 answer compares byte for byte with the row's string.
std::string text(const openssh::WipedBytes &bytes)
{
    return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

} // namespace

TEST(AnswerKey, OpensWhatIsSealedForItsPublicHalfAndRefusesTheRest)
{
    std::string error;
    const auto key = AnswerKey::make(modulePath(), &error);
    ASSERT_TRUE(key) << error;
    const auto publicKey = crypto::core::RsaKey::fromPublicDer(key->publicKeyDer());
    ASSERT_TRUE(publicKey) << publicKey.errorMessage();

    // The rows run from an empty answer up to maximumAnswerSize, so both ends of the accepted
    // range are sealed and opened.
    const struct
    {
        const char *name;
        std::string answer;
    } rows[] = {
        {"empty", ""},
        {"ASCII", "hunter2"},
        {"UTF-8", "p\xc3\xa4sswort"},
        {"as long as ssh takes", std::string(openssh::maximumAnswerSize, 'x')},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Sealed with the public half alone; only the key itself can open what comes out.
        const auto sealed = crypto::core::encrypt(*publicKey, row.answer);
        ASSERT_TRUE(sealed) << sealed.errorMessage();
        openssh::WipedBytes opened;
        ASSERT_TRUE(key->open(*sealed, opened, &error)) << error;
        EXPECT_EQ(text(opened), row.answer);

        // A changed message is refused with the module's reason, or without one for a caller that wants none.
        std::string changed = *sealed;
        // Flipping the lowest bit of the last byte changes the message by one bit, and that alone
        // makes open refuse it.
        changed.back() = char(changed.back() ^ 1);
        error.clear();
        EXPECT_FALSE(key->open(changed, opened, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(key->open(changed, opened, nullptr));
    }
    openssh::WipedBytes nothing;
    // An empty message is refused too, with no error string asked for.
    EXPECT_FALSE(key->open({}, nothing, nullptr));

    // Each key is a pair of its own.
    const auto other = AnswerKey::make(modulePath(), nullptr);
    ASSERT_TRUE(other);
    EXPECT_NE(other->publicKeyDer(), key->publicKeyDer());
}

TEST(AnswerKey, AModuleThatCannotBeLoadedMakesNoKey)
{
    std::string error;
    // A path that cannot exist makes make fail and fill the error; with nullptr for the error it
    // still fails.
    EXPECT_FALSE(AnswerKey::make("/nonexistent/" + std::string(openssh::answerKeyModuleName), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(AnswerKey::make("/nonexistent/" + std::string(openssh::answerKeyModuleName), nullptr));
}
