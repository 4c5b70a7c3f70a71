#pragma once

#include <optional>
#include <string>
#include <string_view>

// What tarn-askpass and the wrapper say over the run's private socket (sequenced packets). The relay sends one
// request in one packet; the wrapper answers with one packet, '+' and the answer or '-' for none, and closes.
// Plain C++: tarn-askpass has no Qt.
namespace tarn::openssh::askpass {

inline constexpr char socketVariable[] = "TARN_ASKPASS_SOCK";
inline constexpr char tokenVariable[] = "TARN_ASKPASS_TOKEN";
// Set by ssh: "confirm" for a yes/no question, "none" for a notice that takes no answer (a security key touch).
inline constexpr char promptKindVariable[] = "SSH_ASKPASS_PROMPT";

// A relay started as ssh's ProxyCommand ("tarn-askpass --proxy-jump HOST PORT") sends a request of this kind, with
// "HOST\nPORT" as its text and its standard input, output and error attached.
inline constexpr char jumpOption[] = "--proxy-jump";
inline constexpr char jumpKind[] = "jump";
inline constexpr char answerMark = '+';
inline constexpr char noAnswerMark = '-';

struct Request
{
    std::string token; // the run's token, as the relay found it in its environment
    std::string kind;  // ssh's SSH_ASKPASS_PROMPT, empty when unset
    std::string prompt; // UTF-8
};

// token "\n" kind "\n" prompt.
std::string encode(const Request &request);
// Nothing for a request without its two lines.
std::optional<Request> decode(std::string_view bytes);

// 128 random bits from the kernel (getrandom) as 32 hexadecimal digits; empty when the system has no randomness to
// give.
std::string newToken();
// Compares in time that does not depend on where the tokens differ.
bool tokensMatch(std::string_view expected, std::string_view given);

} // namespace tarn::openssh::askpass
