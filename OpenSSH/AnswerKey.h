#pragma once

#include "OpenSSH/AnswerKeyModule.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <string.h>

// The key pair that seals the answers to one run's prompts (the application seals each answer with its public
// half). Its maker lives in a module of its own, libtarn-answer-key.so beside the wrapper, loaded at a run's first
// prompt: libcrypto is mapped only into the wrappers whose ssh asks something. The module is reached through its C
// interface (AnswerKeyModule.h) alone.
namespace tarn::openssh {

inline constexpr char answerKeyModuleName[] = "libtarn-answer-key.so";

// Bytes wiped from memory when they go: an answer to a prompt.
class WipedBytes
{
public:
    WipedBytes() = default;
    explicit WipedBytes(std::size_t size) : m_bytes(new unsigned char[size]()), m_size(size) {}
    WipedBytes(const WipedBytes &) = delete;
    WipedBytes &operator=(const WipedBytes &) = delete;
    ~WipedBytes() { clear(); }

    void assign(const void *data, std::size_t size)
    {
        clear();
        m_bytes.reset(new unsigned char[size]);
        if (size > 0) // an empty answer may come as a null pointer, which memcpy must not be given
            std::memcpy(m_bytes.get(), data, size);
        m_size = size;
    }
    void clear()
    {
        if (m_bytes)
            ::explicit_bzero(m_bytes.get(), m_size);
        m_bytes.reset();
        m_size = 0;
    }
    unsigned char *data() { return m_bytes.get(); }
    const unsigned char *data() const { return m_bytes.get(); }
    std::size_t size() const { return m_size; }

private:
    std::unique_ptr<unsigned char[]> m_bytes;
    std::size_t m_size = 0;
};

class AnswerKey
{
public:
    ~AnswerKey();
    AnswerKey(const AnswerKey &) = delete;
    AnswerKey &operator=(const AnswerKey &) = delete;

    // The public half as DER (an RSA public key in PKCS#1), as the application takes it.
    std::string publicKeyDer() const;
    // Opens an answer that the application sealed with the public half; false, with the reason, when it cannot.
    bool open(std::string_view sealed, WipedBytes &answer, std::string *error) const;

    // Loads the module at `modulePath`, which then stays loaded, and makes a key; nothing, with the reason in
    // `error` when one is given, when either fails.
    static std::unique_ptr<AnswerKey> make(const std::string &modulePath, std::string *error);

private:
    // What the wrapper calls in the module once a key is made.
    struct Functions
    {
        TarnAnswerKeyPublicDer *publicDer;
        TarnAnswerKeyOpen *open;
        TarnAnswerKeyFree *free;
    };

    AnswerKey(const Functions &functions, TarnAnswerKey *key) : m_functions(functions), m_key(key) {}

    Functions m_functions;
    TarnAnswerKey *m_key;
};

} // namespace tarn::openssh
