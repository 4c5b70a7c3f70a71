#pragma once

#include "Platform/Crypto/PrivateKey.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarn::crypto::test {

// The bytes of a file in the test data folder; a missing file fails the running case.
QByteArray dataFile(const QString &name);

// A key pair from the data folder; a key that cannot be read fails the running case.
PrivateKey dataKey(const QString &name);

// An answer encrypted by another implementation with a fixed session key (data/vectors.json).
struct Vector
{
    QString keyFile;
    QString answer;
    QByteArray sessionKey;
    QByteArray aesPart; // AES-GCM ciphertext and tag, everything after the RSA block
    QByteArray message; // the whole encrypted answer
};

QList<Vector> vectors();

} // namespace tarn::crypto::test
