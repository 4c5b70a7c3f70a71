/*
 * Packs an askpass request into bytes and back, makes the run's token and checks a given token
 * against it. decode splits only at the first two newlines, so encode and decode round-trip any
 * prompt but only a token and kind without newlines. newToken gives an empty string when getrandom
 * fails, and tokensMatch never accepts an empty expected token.
 */
#include "OpenSSH/AskpassChannel.h"

#include <cerrno>

#include <sys/random.h>

namespace tarn::openssh::askpass {

std::string encode(const Request &request)
{
    return request.token + '\n' + request.kind + '\n' + request.prompt;
}

std::optional<Request> decode(std::string_view bytes)
{
    const std::size_t first = bytes.find('\n');
    if (first == std::string_view::npos)
        return std::nullopt;
    // Searching from first + 1 lets the kind be empty: "t\n\nP" gives token "t", kind "" and
    // prompt "P".
    const std::size_t second = bytes.find('\n', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    return Request{std::string(bytes.substr(0, first)), std::string(bytes.substr(first + 1, second - first - 1)),
                   std::string(bytes.substr(second + 1))};
}

std::string newToken()
{
    unsigned char bits[16];
    std::size_t got = 0;
    while (got < sizeof bits) {
        const ssize_t n = ::getrandom(bits + got, sizeof bits - got, 0);
        // An interrupted call is retried, and a short read resumes at `got`, so partial reads add
        // up to 16 bytes.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += std::size_t(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bits) {
        // High nibble first, so byte 0xa7 becomes "a7".
        token += digits[b >> 4];
        token += digits[b & 0x0f];
    }
    return token;
}

bool tokensMatch(std::string_view expected, std::string_view given)
{
    if (expected.empty() || expected.size() != given.size())
        return false;
    // Every byte is looked at, whatever differs first; volatile keeps the compiler from stopping early.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        difference = difference | (static_cast<unsigned char>(expected[i]) ^ static_cast<unsigned char>(given[i]));
    return difference == 0;
}

} // namespace tarn::openssh::askpass
