#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace tarn::crypto {

// Bytes of a secret (an answer, a session key) that are overwritten before their memory is given back. Copies are
// deep, so each copy wipes its own buffer; prefer moving.
class SecureBytes
{
public:
    SecureBytes() noexcept = default;
    explicit SecureBytes(qsizetype size); // zero-filled
    explicit SecureBytes(QByteArrayView bytes);
    SecureBytes(const SecureBytes &other);
    SecureBytes(SecureBytes &&other) noexcept;
    SecureBytes &operator=(const SecureBytes &other);
    SecureBytes &operator=(SecureBytes &&other) noexcept;
    ~SecureBytes();

    unsigned char *data() noexcept { return m_data.get(); }
    const unsigned char *data() const noexcept { return m_data.get(); }
    qsizetype size() const noexcept { return m_size; }
    bool isEmpty() const noexcept { return m_size == 0; }
    QByteArrayView view() const noexcept { return QByteArrayView(m_data.get(), m_size); }

    // Shortens to `size` bytes (a larger size changes nothing), wiping the bytes cut off.
    void truncate(qsizetype size) noexcept;
    void clear() noexcept;

    // Compares in time that depends on the lengths only, not on where the bytes differ.
    friend bool operator==(const SecureBytes &a, const SecureBytes &b) noexcept;

private:
    std::unique_ptr<unsigned char[]> m_data;
    qsizetype m_size = 0;
};

// Overwrites a secret held in a Qt container and empties it. A buffer shared with other copies (or static data) is
// only let go, since writing to it would change what the other holders see.
void wipe(QByteArray &bytes) noexcept;
void wipe(QString &text) noexcept;

} // namespace tarn::crypto
