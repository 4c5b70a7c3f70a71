#include "Platform/Crypto/SecureBytes.h"

#include <gtest/gtest.h>

using namespace tarn::crypto;

TEST(SecureBytes, CopiesAreDeepAndMovesLeaveNothingBehind)
{
    SecureBytes original(QByteArrayView("secret"));
    SecureBytes copy = original;
    ASSERT_NE(copy.data(), original.data());
    EXPECT_EQ(copy, original);

    copy.data()[0] = 'S';
    EXPECT_EQ(original.view(), QByteArrayView("secret"));
    EXPECT_FALSE(copy == original);

    SecureBytes moved = std::move(original);
    EXPECT_EQ(moved.view(), QByteArrayView("secret"));
    EXPECT_TRUE(original.isEmpty()); // NOLINT(bugprone-use-after-move): a moved-from secret must be empty
    EXPECT_EQ(original.data(), nullptr);

    EXPECT_FALSE(SecureBytes(QByteArrayView("abc")) == SecureBytes(QByteArrayView("abcd")));
    EXPECT_EQ(SecureBytes(), SecureBytes(qsizetype(0)));
}

TEST(SecureBytes, TruncatingWipesTheBytesCutOff)
{
    SecureBytes bytes(QByteArrayView("abcdef"));
    unsigned char *buffer = bytes.data();
    bytes.truncate(2);
    EXPECT_EQ(bytes.view(), QByteArrayView("ab"));
    // The buffer is still ours, so its old tail may be read.
    EXPECT_EQ(QByteArrayView(buffer + 2, 4), QByteArrayView("\0\0\0\0", 4));

    bytes.truncate(10); // never grows
    EXPECT_EQ(bytes.size(), 2);
    bytes.truncate(-1);
    EXPECT_TRUE(bytes.isEmpty());
}

TEST(SecureBytes, WipingAQtContainerLeavesOtherHoldersAlone)
{
    QByteArray alone("answer");
    alone.detach();
    wipe(alone);
    EXPECT_TRUE(alone.isEmpty());

    QByteArray shared("answer");
    const QByteArray otherHolder = shared;
    wipe(shared);
    EXPECT_TRUE(shared.isEmpty());
    EXPECT_EQ(otherHolder, "answer");

    QByteArray literal = QByteArrayLiteral("static"); // read-only memory: must not be written
    wipe(literal);
    EXPECT_TRUE(literal.isEmpty());

    QString text = QStringLiteral("pass") + QStringLiteral("word");
    const QString otherText = text;
    wipe(text);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(otherText, u"password");
}
