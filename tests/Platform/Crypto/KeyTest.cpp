#include "Platform/Crypto/PrivateKey.h"
#include "Platform/Crypto/PublicKey.h"
#include "tests/Platform/Crypto/CryptoTestData.h"

#include <gtest/gtest.h>

using namespace tarn::crypto;
using tarn::crypto::test::dataFile;
using tarn::crypto::test::dataKey;

namespace {

struct ExportForm
{
    const char *file; // written by the openssl command from data/rsa2048.pem
    bool pem;
    KeyStructure structure;
};

const ExportForm exportForms[] = {
    {"rsa2048-pkcs1.pem", true, KeyStructure::Pkcs1},
    {"rsa2048-spki.pem", true, KeyStructure::SubjectPublicKeyInfo},
    {"rsa2048-pkcs1.der", false, KeyStructure::Pkcs1},
    {"rsa2048-spki.der", false, KeyStructure::SubjectPublicKeyInfo},
};

QByteArray exported(const PublicKey &key, const ExportForm &form)
{
    return form.pem ? key.toPem(form.structure) : key.toDer(form.structure);
}

} // namespace

TEST(KeyPair, GeneratesTheDefaultSizeAndRefusesSizesOutOfRange)
{
    const Result<PrivateKey> pair = PrivateKey::generate();
    ASSERT_TRUE(pair) << qPrintable(pair.errorMessage());
    EXPECT_EQ(pair->bits(), 2048);
    EXPECT_EQ(pair->publicKey().bits(), 2048);

    for (int bits : {0, 1024, 2047, 16385}) {
        const Result<PrivateKey> refused = PrivateKey::generate(bits);
        EXPECT_FALSE(refused) << bits;
        EXPECT_TRUE(refused.errorMessage().contains(QString::number(bits))) << qPrintable(refused.errorMessage());
    }
}

TEST(KeyPair, TwoGeneratedPairsDiffer)
{
    const Result<PrivateKey> first = PrivateKey::generate();
    const Result<PrivateKey> second = PrivateKey::generate();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->publicKey().toDer(), second->publicKey().toDer());
}

TEST(KeyPair, ReadsPemPrivateKeysButNeverAsksForAPassphrase)
{
    const PrivateKey key = dataKey(QStringLiteral("rsa2048.pem"));
    EXPECT_EQ(key.bits(), 2048);
    EXPECT_EQ(key.publicKey().toDer(), dataFile(QStringLiteral("rsa2048-pkcs1.der")));

    const QList<QByteArray> unreadable = {
        dataFile(QStringLiteral("rsa2048-encrypted.pem")), // would prompt on a terminal if asked
        dataFile(QStringLiteral("rsa2048-pkcs1.pem")),     // a public key
        QByteArray(),
        QByteArray("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"),
    };
    for (const QByteArray &pem : unreadable) {
        const Result<PrivateKey> refused = PrivateKey::fromPem(pem);
        EXPECT_FALSE(refused) << pem.constData();
        EXPECT_FALSE(refused.errorMessage().isEmpty());
    }
}

TEST(PublicKeyExport, MatchesWhatTheOpensslCommandWritesForEachForm)
{
    const PublicKey key = dataKey(QStringLiteral("rsa2048.pem")).publicKey();
    ASSERT_FALSE(key.isNull());
    for (const ExportForm &form : exportForms)
        EXPECT_EQ(exported(key, form), dataFile(QString::fromLatin1(form.file))) << form.file;
}

TEST(PublicKeyImport, ReadsEachOfTheFourEncodings)
{
    const QByteArray pkcs1Der = dataFile(QStringLiteral("rsa2048-pkcs1.der"));
    for (const ExportForm &form : exportForms) {
        const Result<PublicKey> key = PublicKey::fromBytes(dataFile(QString::fromLatin1(form.file)));
        ASSERT_TRUE(key) << form.file << ": " << qPrintable(key.errorMessage());
        EXPECT_EQ(key->bits(), 2048) << form.file;
        EXPECT_EQ(key->toDer(), pkcs1Der) << form.file;
    }
}

TEST(PublicKeyImport, ReadsPemWithWindowsLineEndingsOrWithoutArmour)
{
    const QByteArray pem = dataFile(QStringLiteral("rsa2048-spki.pem"));
    QByteArray crlf = pem;
    crlf.replace("\n", "\r\n");
    const QByteArray bare = dataFile(QStringLiteral("rsa2048-pkcs1.der")).toBase64();
    for (const QByteArray &text : {crlf, bare}) {
        const Result<PublicKey> key = PublicKey::fromBytes(text);
        ASSERT_TRUE(key) << qPrintable(key.errorMessage());
        EXPECT_EQ(key->toDer(), dataFile(QStringLiteral("rsa2048-pkcs1.der")));
    }
}

TEST(PublicKeyImport, RefusesWhatIsNotOneRsaPublicKey)
{
    const QByteArray der = dataFile(QStringLiteral("rsa2048-spki.der"));
    const QByteArray pem = dataFile(QStringLiteral("rsa2048-pkcs1.pem"));
    QByteArray badBase64 = pem;
    badBase64[40] = '*';
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"plain words", QByteArray("not a key at all")},
        {"PEM with a character outside Base64", badBase64},
        {"PEM armour around nothing", QByteArray("-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n")},
        {"an EC key", dataFile(QStringLiteral("ec-p256-spki.pem"))},
        {"a private key", dataFile(QStringLiteral("rsa2048.pem"))},
        {"DER cut short", der.first(der.size() - 1)},
        {"DER with a byte more", der + '\0'},
        {"binary noise", QByteArray("\x30\x82\xff\xff\x01\x02\x03", 7)},
    };
    for (const auto &c : cases) {
        const Result<PublicKey> key = PublicKey::fromBytes(c.bytes);
        EXPECT_FALSE(key) << c.name;
        EXPECT_FALSE(key.errorMessage().isEmpty()) << c.name;
    }
}

TEST(PublicKeyImport, GeneratedKeysSurviveEveryExportForm)
{
    const Result<PrivateKey> pair = PrivateKey::generate();
    ASSERT_TRUE(pair);
    const PublicKey key = pair->publicKey();
    for (const ExportForm &form : exportForms) {
        const Result<PublicKey> imported = PublicKey::fromBytes(exported(key, form));
        ASSERT_TRUE(imported) << form.file << ": " << qPrintable(imported.errorMessage());
        EXPECT_EQ(imported->toDer(), key.toDer()) << form.file;
    }
}

TEST(PublicKeyImport, NullKeysExportNothing)
{
    const PublicKey null;
    EXPECT_TRUE(null.isNull());
    EXPECT_EQ(null.bits(), 0);
    EXPECT_TRUE(null.toDer().isEmpty());
    EXPECT_TRUE(null.toPem().isEmpty());
    EXPECT_TRUE(PrivateKey().publicKey().isNull());
}
