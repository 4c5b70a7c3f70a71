#pragma once

#include <stddef.h>

// The interface of libtarn-answer-key.so. The module uses the shared C++ library and the wrapper a copy of its own,
// so only C crosses between them: these functions, an opaque key and plain bytes. Each buffer belongs to the side
// that made it, and no exception leaves the module.
extern "C" {

// A key pair that the module made and that only it reads.
struct TarnAnswerKey;

// Makes a key; null, with the reason in `error` (at most `errorSize` bytes, ending in a null), when it cannot.
using TarnAnswerKeyMake = TarnAnswerKey *(char *error, size_t errorSize) noexcept;
// The public half as DER (an RSA public key in PKCS#1): bytes of the key's, there until it is freed.
using TarnAnswerKeyPublicDer = void(const TarnAnswerKey *key, const unsigned char **der, size_t *size) noexcept;
// Opens an answer that was sealed with the public half into `answer`, which holds `capacity` bytes (as many as
// `sealed` has are always enough), and sets `answerSize`; 0, with the reason in `error`, when it cannot.
using TarnAnswerKeyOpen = int(const TarnAnswerKey *key, const unsigned char *sealed, size_t sealedSize,
                              unsigned char *answer, size_t capacity, size_t *answerSize, char *error,
                              size_t errorSize) noexcept;
// Frees a key.
using TarnAnswerKeyFree = void(TarnAnswerKey *key) noexcept;
}

namespace tarn::openssh::answerkey {

// The functions' names in the module.
inline constexpr char makeSymbol[] = "tarnAnswerKeyMake";
inline constexpr char publicDerSymbol[] = "tarnAnswerKeyPublicDer";
inline constexpr char openSymbol[] = "tarnAnswerKeyOpen";
inline constexpr char freeSymbol[] = "tarnAnswerKeyFree";

} // namespace tarn::openssh::answerkey
