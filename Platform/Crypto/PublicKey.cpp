/*
 * Reads RSA public keys from PEM text or raw DER and writes them back out in either form. Valid
 * UTF-8 is stripped of its armour and Base64-decoded before the core parses it; other bytes go to
 * the core unchanged as DER. toPem() wraps toDer() in the chosen structure's label, with 64-column
 * lines.
 */
#include "Platform/Crypto/PublicKey.h"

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
    // With no BEGIN line at all, every line counts as Base64, so bare Base64 text is accepted.
    const bool armoured = text.contains(QByteArrayView("-----BEGIN "));
    bool inside = !armoured;
    QByteArray base64;
    for (const QByteArray &rawLine : lines) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith(armourPrefix)) {
            // Armour lines never join the payload, and the first END after a BEGIN stops the scan,
            // so any later key in the text is ignored.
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
    // Any character outside Base64 fails the decode, and an empty payload counts as a failure too.
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return std::move(decoded.decoded);
}

} // namespace

Result<PublicKey> PublicKey::fromBytes(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return Error{QStringLiteral("The public key is empty.")};
    std::optional<QByteArray> pemDer;
    // DER bytes are rarely valid UTF-8, and that is what tells them apart from text; text whose
    // Base64 fails is an error and is not retried as DER.
    if (bytes.isValidUtf8()) {
        pemDer = pemPayload(bytes);
        if (!pemDer)
            return Error{QStringLiteral("The public key text is not PEM: its Base64 could not be decoded.")};
    }
    return adapted<PublicKey>(core::RsaKey::fromPublicDer(bytesOf(pemDer ? QByteArrayView(*pemDer) : bytes)),
                              [](core::RsaKey key) { return PublicKey(std::move(key)); });
}

QByteArray PublicKey::toDer(KeyStructure structure) const
{
    return QByteArray::fromStdString(m_key.publicDer(structure));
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
