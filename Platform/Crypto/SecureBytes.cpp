#include "Platform/Crypto/SecureBytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace tarn::crypto {

SecureBytes::SecureBytes(qsizetype size)
    : m_data(size > 0 ? std::make_unique<unsigned char[]>(std::size_t(size)) : nullptr)
    , m_size(std::max<qsizetype>(size, 0))
{
}

SecureBytes::SecureBytes(QByteArrayView bytes)
    : SecureBytes(bytes.size())
{
    if (m_size > 0)
        std::memcpy(m_data.get(), bytes.data(), std::size_t(m_size));
}

SecureBytes::SecureBytes(const SecureBytes &other)
    : SecureBytes(other.view())
{
}

SecureBytes::SecureBytes(SecureBytes &&other) noexcept
    : m_data(std::move(other.m_data))
    , m_size(std::exchange(other.m_size, 0))
{
}

SecureBytes &SecureBytes::operator=(const SecureBytes &other)
{
    if (this != &other) {
        SecureBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecureBytes &SecureBytes::operator=(SecureBytes &&other) noexcept
{
    if (this != &other) {
        clear();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecureBytes::~SecureBytes()
{
    clear();
}

void SecureBytes::truncate(qsizetype size) noexcept
{
    if (size < 0)
        size = 0;
    if (size >= m_size)
        return;
    OPENSSL_cleanse(m_data.get() + size, std::size_t(m_size - size));
    m_size = size;
}

void SecureBytes::clear() noexcept
{
    if (m_data)
        OPENSSL_cleanse(m_data.get(), std::size_t(m_size));
    m_data.reset();
    m_size = 0;
}

bool operator==(const SecureBytes &a, const SecureBytes &b) noexcept
{
    return a.m_size == b.m_size && (a.m_size == 0 || CRYPTO_memcmp(a.data(), b.data(), std::size_t(a.m_size)) == 0);
}

void wipe(QByteArray &bytes) noexcept
{
    if (bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

void wipe(QString &text) noexcept
{
    if (text.isDetached())
        OPENSSL_cleanse(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace tarn::crypto
