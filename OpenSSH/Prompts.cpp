#include "OpenSSH/Prompts.h"

#include "Misc/Plain/ShellString.h"
#include "Misc/Plain/UserAccount.h"

namespace tarn::openssh {

namespace {

constexpr std::string_view passphraseStart("Enter passphrase for key '");
constexpr std::string_view passphraseEnd("': ");
constexpr std::size_t cutPathLength = 100; // OpenSSH prints at most this many characters of a key path

bool startsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The number of characters (code points) of UTF-8 text.
std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return count;
}

} // namespace

std::string promptForApplication(std::string_view prompt, std::string_view user, std::string_view host,
                                 const Words &argv)
{
    if (!user.empty() && !host.empty()) {
        const std::string questionStart = "(" + std::string(user) + '@' + std::string(host) + ") ";
        if (startsWith(prompt, questionStart))
            return "Answer " + std::string(user) + '@' + std::string(host) + "'s question - "
                   + std::string(prompt.substr(questionStart.size()));
    }
    if (prompt.size() >= passphraseStart.size() + passphraseEnd.size() && startsWith(prompt, passphraseStart)
        && endsWith(prompt, passphraseEnd)) {
        const std::string_view path =
            prompt.substr(passphraseStart.size(), prompt.size() - passphraseStart.size() - passphraseEnd.size());
        if (characterCount(path) == cutPathLength) {
            const std::string home = plain::userHomeFolder();
            for (const std::string &file : identityFiles(argv)) {
                const std::string expanded = plain::tildeExpanded(file, home);
                if (characterCount(expanded) > cutPathLength && startsWith(expanded, path))
                    return std::string(passphraseStart) + expanded + std::string(passphraseEnd);
            }
        }
    }
    return std::string(prompt);
}

bool promptEchoes(std::string_view prompt)
{
    return prompt.find("(yes/no") != std::string_view::npos
           || startsWith(prompt, "Please type 'yes', 'no' or the fingerprint");
}

} // namespace tarn::openssh
