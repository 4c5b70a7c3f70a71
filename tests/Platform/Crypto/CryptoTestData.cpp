#include "tests/Platform/Crypto/CryptoTestData.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tarn::crypto::test {

QByteArray dataFile(const QString &name)
{
    QFile file(QStringLiteral(CRYPTO_TEST_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read test data " << qPrintable(file.fileName());
        return {};
    }
    return file.readAll();
}

PrivateKey dataKey(const QString &name)
{
    Result<PrivateKey> key = PrivateKey::fromPem(dataFile(name));
    if (!key) {
        ADD_FAILURE() << qPrintable(name) << ": " << qPrintable(key.errorMessage());
        return {};
    }
    return *key;
}

QList<Vector> vectors()
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(dataFile(QStringLiteral("vectors.json")), &error);
    if (document.isNull())
        ADD_FAILURE() << "vectors.json: " << qPrintable(error.errorString());
    QList<Vector> result;
    for (const QJsonValue &value : document.object().value(u"vectors").toArray()) {
        const QJsonObject object = value.toObject();
        result.append({object.value(u"key").toString(), object.value(u"answer").toString(),
                       QByteArray::fromHex(object.value(u"sessionKey").toString().toLatin1()),
                       QByteArray::fromHex(object.value(u"aesPart").toString().toLatin1()),
                       QByteArray::fromHex(object.value(u"message").toString().toLatin1())});
    }
    if (result.isEmpty())
        ADD_FAILURE() << "vectors.json holds no vectors";
    return result;
}

} // namespace tarn::crypto::test
