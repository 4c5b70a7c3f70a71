/*
 * Owns a heap buffer of secret bytes and overwrites every byte with OPENSSL_cleanse before it is
 * dropped: on clear, truncate, move-assignment and destruction. Copy-assignment builds a full copy
 * and moves it in, so the old buffer goes through the same wipe.
 */
#include "Platform/Crypto/Core/SecretBytes.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace tarn::crypto::core {

SecretBytes::SecretBytes(std::size_t size)
    : m_data(size > 0 ? std::make_unique<unsigned char[]>(size) : nullptr)
    , m_size(size)
{
}

SecretBytes::SecretBytes(std::string_view bytes)
    : SecretBytes(bytes.size())
{
    if (m_size > 0)
        std::memcpy(m_data.get(), bytes.data(), m_size);
}

SecretBytes::SecretBytes(const SecretBytes &other)
    : SecretBytes(other.view())
{
}

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : m_data(std::move(other.m_data))
    , m_size(std::exchange(other.m_size, 0))
{
}

SecretBytes &SecretBytes::operator=(const SecretBytes &other)
{
    if (this != &other) {
        SecretBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    if (this != &other) {
        // The old buffer is wiped before the other's buffer takes its place.
        clear();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    clear();
}

void SecretBytes::truncate(std::size_t size) noexcept
{
    if (size >= m_size)
        return;
    cleanse(m_data.get() + size, m_size - size);
    m_size = size;
}

void SecretBytes::clear() noexcept
{
    if (m_data)
        cleanse(m_data.get(), m_size);
    m_data.reset();
    m_size = 0;
}

bool operator==(const SecretBytes &a, const SecretBytes &b) noexcept
{
    // A zero size skips CRYPTO_memcmp, since both pointers may be null.
    return a.m_size == b.m_size && (a.m_size == 0 || CRYPTO_memcmp(a.data(), b.data(), a.m_size) == 0);
}

void cleanse(void *data, std::size_t size) noexcept
{
    OPENSSL_cleanse(data, size);
}

} // namespace tarn::crypto::core
