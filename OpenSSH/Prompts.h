#pragma once

#include "OpenSSH/SshArguments.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// The prompts ssh gives its askpass program, in the forms the application recognises. UTF-8 text.
namespace tarn::openssh {

// ssh's askpass reads at most this many bytes of an answer; a longer one would be cut, so it is refused.
inline constexpr std::size_t maximumAnswerSize = 1023;

// The prompt as the application is to see it. A keyboard-interactive question, which OpenSSH writes as
// "(USER@HOST) QUESTION", becomes "Answer USER@HOST's question - QUESTION"; a passphrase prompt whose key path OpenSSH
// cut at 100 bytes gets the full path back from the run's -i options. `user` and `host` are those of the
// run's "Authenticating to" line (empty before it).
std::string promptForApplication(std::string_view prompt, std::string_view user, std::string_view host,
                                 const Words &argv);

// Whether the answer may be shown while it is typed: yes for the host key questions, no for secrets.
bool promptEchoes(std::string_view prompt);

// How many times each prompt text has been asked in one run: ssh repeats the same text after a wrong answer.
class PromptAttempts
{
public:
    std::int64_t next(const std::string &prompt) { return ++m_counts[prompt]; }

private:
    std::map<std::string, std::int64_t> m_counts;
};

} // namespace tarn::openssh
