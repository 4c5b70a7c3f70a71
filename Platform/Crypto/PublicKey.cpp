#include "Platform/Crypto/PublicKey.h"

#include "Platform/Crypto/OpenSslSupport.h"

#include <openssl/x509.h>

#include <QList>

#include <optional>

namespace tarn::crypto {

namespace {

constexpr QByteArrayView armourPrefix = "-----";

// The Base64 text of PEM: the lines between the first BEGIN line and the following END line, or every line when
// there is no armour at all.
std::optional<QByteArray> pemPayload(QByteArrayView text)
{
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    const bool armoured = text.contains(QByteArrayView("-----BEGIN "));
    bool inside = !armoured;
    QByteArray base64;
    for (const QByteArray &rawLine : lines) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith(armourPrefix)) {
            if (line.startsWith("-----BEGIN ") && !inside && base64.isEmpty())
                inside = true;
            else if (line.startsWith("-----END ") && inside && armoured)
                break;
            continue;
        }
        if (inside)
            base64 += line;
    }
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return std::move(decoded.decoded);
}

openssl::UniquePkey decodeWhole(QByteArrayView der, EVP_PKEY *(*decode)(const unsigned char **, long))
{
    const auto *begin = reinterpret_cast<const unsigned char *>(der.data());
    const unsigned char *cursor = begin;
    openssl::UniquePkey key(decode(&cursor, long(der.size())));
    if (key && cursor != begin + der.size())
        key.reset(); // trailing bytes: not one key
    return key;
}

openssl::UniquePkey decodeDer(QByteArrayView der)
{
    if (der.isEmpty())
        return nullptr;
    openssl::UniquePkey key = decodeWhole(der, [](const unsigned char **cursor, long length) {
        return d2i_PUBKEY(nullptr, cursor, length);
    });
    if (!key) {
        key = decodeWhole(der, [](const unsigned char **cursor, long length) {
            return d2i_PublicKey(EVP_PKEY_RSA, nullptr, cursor, length);
        });
    }
    openssl::discardErrors();
    return key;
}

} // namespace

PublicKey::PublicKey(std::shared_ptr<EVP_PKEY> key)
    : m_key(std::move(key))
{
}

Result<PublicKey> PublicKey::fromBytes(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return Error{QStringLiteral("The public key is empty.")};
    openssl::UniquePkey key;
    if (bytes.isValidUtf8()) {
        const std::optional<QByteArray> der = pemPayload(bytes);
        if (!der)
            return Error{QStringLiteral("The public key text is not PEM: its Base64 could not be decoded.")};
        key = decodeDer(*der);
    } else {
        key = decodeDer(bytes);
    }
    if (!key)
        return Error{QStringLiteral("The public key is neither a PKCS#1 nor a SubjectPublicKeyInfo key.")};
    if (!EVP_PKEY_is_a(key.get(), "RSA"))
        return Error{QStringLiteral("The public key is not an RSA key.")};
    return PublicKey(openssl::share(std::move(key)));
}

PublicKey PublicKey::publicPartOf(EVP_PKEY *key)
{
    if (!key)
        return {};
    openssl::UniquePkey publicOnly = decodeDer(openssl::publicKeyDer(key, KeyStructure::Pkcs1));
    return publicOnly ? PublicKey(openssl::share(std::move(publicOnly))) : PublicKey();
}

int PublicKey::bits() const noexcept
{
    return m_key ? EVP_PKEY_get_bits(m_key.get()) : 0;
}

QByteArray PublicKey::toDer(KeyStructure structure) const
{
    return m_key ? openssl::publicKeyDer(m_key.get(), structure) : QByteArray();
}

QByteArray PublicKey::toPem(KeyStructure structure) const
{
    const QByteArray der = toDer(structure);
    if (der.isEmpty())
        return {};
    const QByteArray label = structure == KeyStructure::Pkcs1 ? "RSA PUBLIC KEY" : "PUBLIC KEY";
    const QByteArray base64 = der.toBase64();
    QByteArray pem = "-----BEGIN " + label + "-----\n";
    for (qsizetype at = 0; at < base64.size(); at += 64)
        pem += base64.mid(at, 64) + '\n';
    pem += "-----END " + label + "-----\n";
    return pem;
}

} // namespace tarn::crypto
