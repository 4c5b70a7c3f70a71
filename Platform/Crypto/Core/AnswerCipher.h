#pragma once

#include "Platform/Crypto/Core/Result.h"
#include "Platform/Crypto/Core/RsaKey.h"
#include "Platform/Crypto/Core/SecretBytes.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The one byte layout of an encrypted askpass answer, shared by the application (encrypt) and the ssh wrapper
// (decrypt):
//
//     RSA-OAEP(k) || AES-GCM ciphertext || tag
//
// RSA-OAEP uses SHA-512 for the hash and MGF1 and an empty label, and fills the modulus length. AES-GCM runs with
// the session key k, an IV of 16 zero bytes and, as additional data, the PKCS#1 RSAPublicKey DER of the key; the
// tag is 16 bytes. k is fresh for every message (which is what makes the fixed IV safe): 16 bytes, or 32 when the
// modulus has 4096 bits or more.
namespace tarn::crypto::core {

inline constexpr std::size_t gcmIvSize = 16;
inline constexpr std::size_t gcmTagSize = 16;

// The session key length for a modulus of `modulusBits`.
std::size_t sessionKeySize(int modulusBits) noexcept;

// Fills `size` bytes at `buffer`; false when it cannot. Tests inject a fixed source to pin the layout.
using RandomSource = std::function<bool(unsigned char *buffer, std::size_t size)>;
// OpenSSL's generator.
bool systemRandom(unsigned char *buffer, std::size_t size);

// Encrypts `plaintext` for the public half of `key`. `random` makes the session key; the OAEP seed always comes
// from OpenSSL's own generator.
Result<std::string> encrypt(const RsaKey &key, std::string_view plaintext, const RandomSource &random = systemRandom);

// Decrypts what encrypt() made for this key pair. The tag is checked before any byte of the result is given out:
// a changed, cut or lengthened message, or one for another key, is an error.
Result<SecretBytes> decrypt(const RsaKey &key, std::string_view encrypted);

} // namespace tarn::crypto::core
