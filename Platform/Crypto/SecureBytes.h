#pragma once

#include "Platform/Crypto/Core/SecretBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>

namespace tarn::crypto {

// Bytes of a secret (an answer, a session key) that are overwritten before their memory is given back. Copies are
// deep, so each copy wipes its own buffer; prefer moving. The crypto core's SecretBytes with Qt's sizes and views.
class SecureBytes
{
public:
    SecureBytes() noexcept = default;
    explicit SecureBytes(qsizetype size) : m_bytes(std::size_t(std::max<qsizetype>(size, 0))) {} // zero-filled
    explicit SecureBytes(QByteArrayView bytes) : m_bytes(std::string_view(bytes.data(), std::size_t(bytes.size()))) {}
    explicit SecureBytes(core::SecretBytes bytes) noexcept : m_bytes(std::move(bytes)) {}

    unsigned char *data() noexcept { return m_bytes.data(); }
    const unsigned char *data() const noexcept { return m_bytes.data(); }
    qsizetype size() const noexcept { return qsizetype(m_bytes.size()); }
    bool isEmpty() const noexcept { return m_bytes.empty(); }
    QByteArrayView view() const noexcept { return QByteArrayView(m_bytes.data(), size()); }

    // Shortens to `size` bytes (a larger size changes nothing), wiping the bytes cut off.
    void truncate(qsizetype size) noexcept { m_bytes.truncate(std::size_t(std::max<qsizetype>(size, 0))); }
    void clear() noexcept { m_bytes.clear(); }

    // Compares in time that depends on the lengths only, not on where the bytes differ.
    friend bool operator==(const SecureBytes &a, const SecureBytes &b) noexcept { return a.m_bytes == b.m_bytes; }

private:
    core::SecretBytes m_bytes;
};

// Overwrites a secret held in a Qt container and empties it. A buffer shared with other copies (or static data) is
// only let go, since writing to it would change what the other holders see.
void wipe(QByteArray &bytes) noexcept;
void wipe(QString &text) noexcept;

} // namespace tarn::crypto
