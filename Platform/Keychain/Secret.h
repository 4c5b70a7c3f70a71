#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace tarn::keychain {

// The UTF-8 text of a password, passphrase or answer, wiped from memory when it ends. It moves but never copies,
// so the only copies of a secret are the ones made on purpose (toString).
class Secret
{
public:
    Secret() = default;
    static Secret fromUtf8(QByteArrayView utf8);
    static Secret fromString(const QString &text);

    ~Secret();
    Secret(Secret &&other) noexcept;
    Secret &operator=(Secret &&other) noexcept;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;

    QByteArrayView utf8() const { return m_utf8; }
    // Always terminated by a NUL byte (the text itself may hold one, which the keychain refuses).
    const char *constData() const { return m_utf8.constData(); }
    bool isEmpty() const { return m_utf8.isEmpty(); }
    // A copy the caller owns and should wipe (wipe(QString &)) once it is no longer needed.
    QString toString() const { return QString::fromUtf8(m_utf8); }

private:
    QByteArray m_utf8;
};

// Overwrite the buffer with zeros (when no other copy shares it) and empty it.
void wipe(QByteArray &bytes);
void wipe(QString &text);

} // namespace tarn::keychain
