#include "OpenSSH/AskpassChannel.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace tarn::openssh::askpass {

QByteArray encode(const Request &request)
{
    return request.token + '\n' + request.kind + '\n' + request.prompt.toUtf8();
}

std::optional<Request> decode(QByteArrayView bytes)
{
    const qsizetype first = bytes.indexOf('\n');
    if (first < 0)
        return std::nullopt;
    const qsizetype second = bytes.sliced(first + 1).indexOf('\n');
    if (second < 0)
        return std::nullopt;
    Request request;
    request.token = bytes.first(first).toByteArray();
    request.kind = bytes.sliced(first + 1, second).toByteArray();
    request.prompt = QString::fromUtf8(bytes.sliced(first + 1 + second + 1));
    return request;
}

QByteArray newToken()
{
    unsigned char bits[16];
    if (RAND_bytes(bits, sizeof bits) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(bits), sizeof bits).toHex();
}

bool tokensMatch(QByteArrayView expected, QByteArrayView given)
{
    return !expected.isEmpty() && expected.size() == given.size()
           && CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

} // namespace tarn::openssh::askpass
