/*
 * Tests the answer encryption, whose message is an RSA block as long as the modulus in bytes
 * followed by an AES-GCM part that ends in the tag. Foreign vectors are decrypted, then encrypted
 * again with their own session key fed through FixedRandom, so the layout is checked to the byte.
 * A key generated once per fixture drives round trips of empty, non-ASCII, long and binary
 * answers. Tampering, wrong-key and failure cases expect decrypt or encryptAnswer to fail, mostly
 * also checking for a non-empty error message.
 */
#include "Platform/Crypto/AnswerEncryption.h"
#include "tests/Platform/Crypto/CryptoTestData.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tarn::crypto;
using tarn::crypto::test::dataFile;
using tarn::crypto::test::dataKey;

namespace {

// Hands out `bytes` as the session key and records how many bytes were asked for.
struct FixedRandom
{
    // If the encryption asks for more than these bytes, the source returns false instead of
    // handing out a short key.
    QByteArray bytes;
    std::size_t asked = 0;

    RandomSource source()
    {
        // The lambda captures this, so the FixedRandom must outlive every call through the
        // returned source.
        return [this](unsigned char *buffer, std::size_t size) {
            // Recorded before the size check, so a refused request still shows how many bytes were
            // asked for.
            asked = size;
            if (size > std::size_t(bytes.size()))
                return false;
            std::memcpy(buffer, bytes.constData(), size);
            return true;
        };
    }
};

// Returns a null QString when decryption fails. When error is given, it is filled whether or not
// decryption succeeded.
QString decryptedText(const PrivateKey &key, QByteArrayView message, QString *error = nullptr)
{
    const Result<SecureBytes> plain = decrypt(key, message);
    if (error)
        *error = plain.errorMessage();
    return plain ? QString::fromUtf8(plain->view()) : QString();
}

class AnswerEncryptionWithKey : public ::testing::Test
{
protected:
    // One key serves every test of the fixture; if generation fails, the assertion reports the
    // library's error message.
    static void SetUpTestSuite()
    {
        Result<PrivateKey> generated = PrivateKey::generate();
        ASSERT_TRUE(generated) << qPrintable(generated.errorMessage());
        s_key = std::move(generated).value();
    }
    // Resets the static key so it does not outlive the suite.
    static void TearDownTestSuite() { s_key = {}; }

    static PrivateKey s_key;
};
// The static member needs this out-of-class definition.
PrivateKey AnswerEncryptionWithKey::s_key;

} // namespace

// The vectors come from another implementation with fixed session keys: decrypting them checks our reading of the
// layout; encrypting with the same session key must give their AES-GCM part to the byte.
TEST(AnswerEncryptionVectors, DecryptsForeignMessagesAndReproducesTheirAesPart)
{
    for (const test::Vector &vector : test::vectors()) {
        SCOPED_TRACE(qPrintable(vector.keyFile + u" \"" + vector.answer + u'"'));
        const PrivateKey key = dataKey(vector.keyFile);
        ASSERT_FALSE(key.isNull());

        QString error;
        const Result<SecureBytes> opened = decrypt(key, vector.message);
        ASSERT_TRUE(opened) << qPrintable(opened.errorMessage());
        EXPECT_EQ(QString::fromUtf8(opened->view()), vector.answer);

        // Feeding the vector's own session key makes our AES-GCM part comparable with theirs,
        // since nothing else in it varies.
        FixedRandom random{vector.sessionKey};
        const Result<QByteArray> sealed = encryptAnswer(key.publicKey(), vector.answer, random.source());
        ASSERT_TRUE(sealed) << qPrintable(sealed.errorMessage());
        EXPECT_EQ(random.asked, std::size_t(vector.sessionKey.size()));
        // For a 2048-bit key this is 256 bytes of RSA block plus the vector's AES part.
        EXPECT_EQ(sealed->size(), key.bits() / 8 + vector.aesPart.size());
        EXPECT_EQ(sealed->last(vector.aesPart.size()).toHex(), vector.aesPart.toHex());
        // Our own message must open too, not just match the tail.
        EXPECT_EQ(decryptedText(key, *sealed, &error), vector.answer) << qPrintable(error);
    }
}

TEST(AnswerEncryptionVectors, SessionKeyGrowsToAes256FromA4096BitModulus)
{
    const struct
    {
        int bits;
        qsizetype keySize;
    } cases[] = {{2048, 16}, {3072, 16}, {4095, 16}, {4096, 32}, {8192, 32}};
    for (const auto &c : cases)
        EXPECT_EQ(sessionKeySize(c.bits), c.keySize) << c.bits;
}

TEST_F(AnswerEncryptionWithKey, RoundTripsAnswersOfEveryShape)
{
    // Empty, plain ASCII, non-ASCII and 1023-character answers.
    const QString answers[] = {
        QString(),
        QStringLiteral("yes"),
        QStringLiteral("pässwörd with blanks and \u2713"),
        QString(1023, u'x'), // the longest answer ssh's askpass buffer holds
    };
    for (const QString &answer : answers) {
        const Result<QByteArray> sealed = encryptAnswer(s_key.publicKey(), answer);
        ASSERT_TRUE(sealed) << qPrintable(sealed.errorMessage());
        QString error;
        EXPECT_EQ(decryptedText(s_key, *sealed, &error), answer) << qPrintable(error);
    }

    // Holds NUL and high bytes; the explicit length of 8 keeps the leading NUL from ending the
    // array. encrypt takes raw bytes, unlike encryptAnswer.
    const QByteArray binary("\0\xff\x80 raw\n", 8);
    const Result<QByteArray> sealed = encrypt(s_key.publicKey(), binary);
    ASSERT_TRUE(sealed);
    const Result<SecureBytes> opened = decrypt(s_key, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->view(), binary);
}

TEST_F(AnswerEncryptionWithKey, AnEmptyAnswerStaysAnAnswer)
{
    const Result<QByteArray> sealed = encryptAnswer(s_key.publicKey(), QString());
    ASSERT_TRUE(sealed);
    // The generated key's RSA block is 256 bytes, and an empty answer adds no ciphertext, only the
    // tag.
    EXPECT_EQ(sealed->size(), 256 + gcmTagSize);
    const Result<SecureBytes> opened = decrypt(s_key, *sealed);
    ASSERT_TRUE(opened) << qPrintable(opened.errorMessage());
    EXPECT_TRUE(opened->isEmpty());
}

TEST_F(AnswerEncryptionWithKey, EveryMessageHasItsOwnSessionKey)
{
    // The IV is fixed, so one session key used twice would give the same AES-GCM part for the same answer.
    const QString answer = QStringLiteral("same answer");
    const Result<QByteArray> first = encryptAnswer(s_key.publicKey(), answer);
    const Result<QByteArray> second = encryptAnswer(s_key.publicKey(), answer);
    ASSERT_TRUE(first && second);
    // sliced(256) is the AES-GCM part and first(256) the RSA block; both must differ between the
    // two messages.
    EXPECT_NE(first->sliced(256), second->sliced(256));
    EXPECT_NE(first->first(256), second->first(256));
}

TEST_F(AnswerEncryptionWithKey, WorksWithAnImportedKeyAfterThePairIsGone)
{
    QByteArray wire;
    // Starts as an error, so only the decrypt inside the block can make it succeed.
    Result<SecureBytes> opened = Error{};
    {
        const Result<PrivateKey> pair = PrivateKey::generate();
        ASSERT_TRUE(pair);
        wire = pair->publicKey().toDer();
        const Result<PublicKey> imported = PublicKey::fromBytes(wire);
        ASSERT_TRUE(imported);
        // A copy of the imported key is what gets used, after the pair's own public key has been
        // serialised and read back.
        const PublicKey kept = *imported;
        const Result<QByteArray> sealed = encryptAnswer(kept, QStringLiteral("hunter2"));
        ASSERT_TRUE(sealed);
        opened = decrypt(*pair, *sealed);
    }
    // Checked after pair has gone out of scope, so the opened bytes must not depend on the key
    // object.
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->view(), QByteArrayView("hunter2"));
}

TEST(AnswerEncryptionTampering, AnyChangedCutOrLengthenedMessageIsRefused)
{
    const PrivateKey key = dataKey(QStringLiteral("rsa2048.pem"));
    test::Vector vector;
    // Keeps the last rsa2048 vector with a non-empty answer, so at least one ciphertext byte sits
    // between the RSA block and the tag. If none matches, message stays empty and the size
    // assertion below fails.
    for (const test::Vector &candidate : test::vectors()) {
        if (candidate.keyFile == u"rsa2048.pem" && !candidate.answer.isEmpty())
            vector = candidate;
    }
    const QByteArray message = vector.message;
    ASSERT_EQ(message.size(), 256 + vector.aesPart.size());
    ASSERT_TRUE(decrypt(key, message)); // untouched, it opens

    auto flipped = [&](qsizetype at) {
        QByteArray changed = message;
        // Flips only the lowest bit, the smallest possible change at that offset.
        changed[at] = char(changed[at] ^ 0x01);
        return changed;
    };
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"first byte of the RSA block", flipped(0)},
        {"last byte of the RSA block", flipped(255)},
        {"first byte of the ciphertext", flipped(256)},
        {"last byte of the ciphertext", flipped(message.size() - gcmTagSize - 1)},
        {"first byte of the tag", flipped(message.size() - gcmTagSize)},
        {"last byte of the tag", flipped(message.size() - 1)},
        {"one byte cut off", message.chopped(1)},
        {"one byte added", message + 'x'},
        {"the RSA block alone", message.first(256)},
        {"the RSA block and a tag's length", message.first(256 + gcmTagSize)},
        {"nothing", QByteArray()},
    };
    // Every case must fail and explain itself; with a 256-byte block, offset 256 is the first
    // ciphertext byte and size minus gcmTagSize minus 1 the last.
    for (const auto &c : cases) {
        const Result<SecureBytes> opened = decrypt(key, c.bytes);
        EXPECT_FALSE(opened) << c.name;
        EXPECT_FALSE(opened.errorMessage().isEmpty()) << c.name;
    }
}

TEST(AnswerEncryptionTampering, AMessageForAnotherKeyIsRefused)
{
    const PrivateKey key2048 = dataKey(QStringLiteral("rsa2048.pem"));
    const PrivateKey key4096 = dataKey(QStringLiteral("rsa4096.pem"));
    const Result<PrivateKey> other2048 = PrivateKey::generate();
    ASSERT_TRUE(other2048);

    const Result<QByteArray> for2048 = encryptAnswer(key2048.publicKey(), QStringLiteral("secret"));
    const Result<QByteArray> for4096 = encryptAnswer(key4096.publicKey(), QStringLiteral("secret"));
    ASSERT_TRUE(for2048 && for4096);
    // Same modulus size, so the length fits, but the RSA block belongs to another key.
    EXPECT_FALSE(decrypt(*other2048, *for2048));
    EXPECT_FALSE(decrypt(key2048, *for4096)); // longer than a 2048-bit message, but its RSA block is not ours
    EXPECT_FALSE(decrypt(key4096, *for2048)); // shorter than a 4096-bit RSA block
}

TEST(AnswerEncryptionFailures, KeysThatCannotCarryTheMessageAndAFailingRandomSourceGiveErrors)
{
    const PrivateKey key = dataKey(QStringLiteral("rsa2048.pem"));
    // Reports failure without writing anything into the buffer.
    const RandomSource failing = [](unsigned char *, std::size_t) { return false; };
    const Result<QByteArray> noRandom = encryptAnswer(key.publicKey(), QStringLiteral("x"), failing);
    EXPECT_FALSE(noRandom);
    EXPECT_FALSE(noRandom.errorMessage().isEmpty());
    // An empty RandomSource is refused as well.
    EXPECT_FALSE(encryptAnswer(key.publicKey(), QStringLiteral("x"), RandomSource()));

    // A 1024-bit modulus is too short for OAEP with SHA-512 around a 16-byte session key.
    const Result<PublicKey> small = PublicKey::fromBytes(dataFile(QStringLiteral("rsa1024-pkcs1.der")));
    ASSERT_TRUE(small) << qPrintable(small.errorMessage());
    const Result<QByteArray> tooSmall = encryptAnswer(*small, QStringLiteral("x"));
    EXPECT_FALSE(tooSmall);
    EXPECT_FALSE(tooSmall.errorMessage().isEmpty());

    // A default-constructed PublicKey cannot encrypt, and a default-constructed PrivateKey cannot
    // decrypt, whatever bytes it is given.
    EXPECT_FALSE(encryptAnswer(PublicKey(), QStringLiteral("x")));
    EXPECT_FALSE(decrypt(PrivateKey(), dataFile(QStringLiteral("rsa2048-pkcs1.der"))));
}
