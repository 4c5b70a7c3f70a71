#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace tarn::crypto::core {

// Bytes of a secret (an answer, a session key) that are overwritten before their memory is given back. Copies are
// deep, so each copy wipes its own buffer; prefer moving. A moved-from object is empty and holds no buffer.
class SecretBytes
{
public:
    SecretBytes() noexcept = default;
    explicit SecretBytes(std::size_t size); // zero-filled
    explicit SecretBytes(std::string_view bytes);
    SecretBytes(const SecretBytes &other);
    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(const SecretBytes &other);
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    ~SecretBytes();

    unsigned char *data() noexcept { return m_data.get(); }
    const unsigned char *data() const noexcept { return m_data.get(); }
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    std::string_view view() const noexcept { return {reinterpret_cast<const char *>(m_data.get()), m_size}; }

    // Shortens to `size` bytes (a larger size changes nothing), wiping the bytes cut off.
    void truncate(std::size_t size) noexcept;
    void clear() noexcept;

    // Compares in time that depends on the lengths only, not on where the bytes differ.
    friend bool operator==(const SecretBytes &a, const SecretBytes &b) noexcept;

private:
    std::unique_ptr<unsigned char[]> m_data;
    std::size_t m_size = 0;
};

// Overwrites `size` bytes at `data` in a way the compiler does not drop.
void cleanse(void *data, std::size_t size) noexcept;

} // namespace tarn::crypto::core
