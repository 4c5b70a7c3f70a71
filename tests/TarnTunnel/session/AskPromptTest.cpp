// Reading askpass prompts: their kind and the names inside them, for the prompts ssh really writes and for the odd
// ones a server or a user name can produce.
#include "TarnTunnel/session/AskPrompt.h"

#include <gtest/gtest.h>

using namespace tarn;

namespace {

struct KindCase
{
    const char *prompt;
    PromptKind kind;
};

TEST(AskPromptTest, KindsAreTestedInOrderOnTheExactText)
{
    const KindCase cases[] = {
        {"Answer alice@db.example's question - Verification code: ", PromptKind::KeyboardInteractive},
        // "Answer " wins over the password ending.
        {"Answer alice@db.example's password: ", PromptKind::KeyboardInteractive},
        {"alice@db.example's password: ", PromptKind::Password},
        {"alice@db.example's password:", PromptKind::Input},
        {"Enter passphrase for key '/home/alice/.ssh/id_ed25519': ", PromptKind::Passphrase},
        {"Enter passphrase for key", PromptKind::Passphrase},
        {"Enter PIN for ECDSA-SK key /home/alice/.ssh/id_ecdsa_sk: ", PromptKind::Pin},
        {"Enter PIN for authenticator: ", PromptKind::Pin},
        {"Are you sure you want to continue connecting (yes/no)? ", PromptKind::Confirmation},
        // The host key question that also offers a fingerprint is input, not a confirmation.
        {"Are you sure you want to continue connecting (yes/no/[fingerprint])? ", PromptKind::Input},
        {"answer alice@db.example's question - x", PromptKind::Input},
        {"Confirm user presence for key ED25519-SK SHA256:abc", PromptKind::Input},
        {"", PromptKind::Input},
    };
    for (const KindCase &c : cases)
        EXPECT_EQ(classifyPrompt(QString::fromUtf8(c.prompt)), c.kind) << c.prompt;
}

struct UserHostCase
{
    const char *prompt;
    std::optional<PromptUserHost> expected;
};

TEST(AskPromptTest, UserAndHostComeFromTheLastWordWithAnAt)
{
    auto uh = [](const char *user, const char *host) {
        return std::optional<PromptUserHost>(PromptUserHost{QString::fromUtf8(user), QString::fromUtf8(host)});
    };
    const UserHostCase cases[] = {
        {"alice@db.example's password: ", uh("alice", "db.example")},
        {"Answer alice@db.example's question - Code: ", uh("alice", "db.example")},
        // The last word with "@" counts, even when the server put one into the question.
        {"Answer alice@db.example's question - Mail to ops@corp.example: ", uh("ops", "corp.example:")},
        // A user name holding "@" is split at its first "@".
        {"first.last@corp@db.example's password: ", uh("first.last", "corp")},
        {"alice@[fe80::1]'s password: ", uh("alice", "[fe80::1]")},
        {"no at sign's password: ", std::nullopt},
        // The "@" only after the first "'" does not count.
        {"alice's@db password: ", std::nullopt},
        {"", std::nullopt},
    };
    for (const UserHostCase &c : cases)
        EXPECT_EQ(parsePromptUserHost(QString::fromUtf8(c.prompt)), c.expected) << c.prompt;
}

TEST(AskPromptTest, KeyPathIsThePromptWithoutItsFrame)
{
    EXPECT_EQ(parsePassphraseKeyPath(QStringLiteral("Enter passphrase for key '/home/alice/.ssh/id_rsa': ")),
              QStringLiteral("/home/alice/.ssh/id_rsa"));
    EXPECT_EQ(parsePassphraseKeyPath(QStringLiteral("Enter passphrase for key '/keys/it's mine': ")),
              QStringLiteral("/keys/it's mine"));
    EXPECT_EQ(parsePassphraseKeyPath(QStringLiteral("Enter passphrase for key '': ")), QString());
    EXPECT_EQ(parsePassphraseKeyPath(QStringLiteral("Enter passphrase for key ")), std::nullopt);
    EXPECT_EQ(parsePassphraseKeyPath(QString()), std::nullopt);
}

TEST(AskPromptTest, QuestionFollowsTheFirstMarker)
{
    EXPECT_EQ(parseInteractiveQuestion(QStringLiteral("Answer a@h's question - Code: ")), QStringLiteral("Code: "));
    EXPECT_EQ(parseInteractiveQuestion(QStringLiteral("Answer a@h's question - Which question - this? ")),
              QStringLiteral("Which question - this? "));
    EXPECT_EQ(parseInteractiveQuestion(QStringLiteral("Answer a@h's question")), QString());
}

} // namespace
