/*
 * Rewrites ssh's askpass prompts into the forms the application shows, and says whether an answer
 * may echo. promptForApplication first tries the keyboard-interactive "(USER@HOST) " form. It then
 * tries a passphrase prompt whose path is exactly 100 bytes, taking the full path from the first
 * -i file that is longer once tilde-expanded and starts with the shown bytes. Any other prompt is
 * returned unchanged.
 */
#include "OpenSSH/Prompts.h"

#include "Misc/Plain/ShellString.h"
#include "Misc/Plain/UserAccount.h"

namespace tarn::openssh {

namespace {

constexpr std::string_view passphraseStart("Enter passphrase for key '");
constexpr std::string_view passphraseEnd("': ");
// OpenSSH prints at most this many bytes of a key path ("%.100s"), which may end inside a character of a UTF-8 path.
constexpr std::size_t cutPathLength = 100;

} // namespace

std::string promptForApplication(std::string_view prompt, std::string_view user, std::string_view host,
                                 const Words &argv)
{
    // Before the "Authenticating to" line, user and host are empty and no question is rewritten.
    if (!user.empty() && !host.empty()) {
        const std::string questionStart = "(" + std::string(user) + '@' + std::string(host) + ") ";
        if (prompt.starts_with(questionStart))
            return "Answer " + std::string(user) + '@' + std::string(host) + "'s question - "
                   + std::string(prompt.substr(questionStart.size()));
    }
    // Without the size check, "Enter passphrase for key ': " (28 bytes) would match both markers
    // with the quote shared, and the path length below would wrap around.
    if (prompt.size() >= passphraseStart.size() + passphraseEnd.size() && prompt.starts_with(passphraseStart)
        && prompt.ends_with(passphraseEnd)) {
        const std::string_view path =
            prompt.substr(passphraseStart.size(), prompt.size() - passphraseStart.size() - passphraseEnd.size());
        // A path shorter than 100 bytes was printed whole; only one of exactly 100 may have been
        // cut.
        if (path.size() == cutPathLength) {
            const std::string home = plain::userHomeFolder();
            for (const std::string &file : identityFiles(argv)) {
                const std::string expanded = plain::tildeExpanded(file, home);
                if (expanded.size() > cutPathLength && expanded.starts_with(path))
                    return std::string(passphraseStart) + expanded + std::string(passphraseEnd);
            }
        }
    }
    return std::string(prompt);
}

bool promptEchoes(std::string_view prompt)
{
    return prompt.find("(yes/no") != std::string_view::npos
           || prompt.starts_with("Please type 'yes', 'no' or the fingerprint");
}

} // namespace tarn::openssh
