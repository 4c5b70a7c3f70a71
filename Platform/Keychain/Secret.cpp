#include "Platform/Keychain/Secret.h"

#include <cstring>
#include <utility>

namespace tarn::keychain {

Secret Secret::fromUtf8(QByteArrayView utf8)
{
    Secret secret;
    secret.m_utf8 = QByteArray(utf8.data(), utf8.size());
    return secret;
}

Secret Secret::fromString(const QString &text)
{
    Secret secret;
    secret.m_utf8 = text.toUtf8();
    return secret;
}

Secret::~Secret()
{
    wipe(m_utf8);
}

Secret::Secret(Secret &&other) noexcept
    : m_utf8(std::exchange(other.m_utf8, QByteArray()))
{
}

Secret &Secret::operator=(Secret &&other) noexcept
{
    if (this != &other) {
        wipe(m_utf8);
        m_utf8 = std::exchange(other.m_utf8, QByteArray());
    }
    return *this;
}

void wipe(QByteArray &bytes)
{
    // A shared buffer would detach on write and leave the other copy as it was: only a sole owner wipes.
    if (!bytes.isEmpty() && bytes.isDetached())
        ::explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

void wipe(QString &text)
{
    if (!text.isEmpty() && text.isDetached())
        ::explicit_bzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace tarn::keychain
