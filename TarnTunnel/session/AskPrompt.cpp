/*
 * Reads the text of an ssh askpass prompt: it sorts the prompt into a kind by fixed openings and
 * endings, then pulls out the user and host, the key path or the keyboard-interactive question,
 * each by a separate function that keeps no state.
 */
#include "TarnTunnel/session/AskPrompt.h"

#include <QStringList>

namespace tarn {

namespace {

constexpr QLatin1StringView passphrasePrefix("Enter passphrase for key '");
constexpr QLatin1StringView passphraseSuffix("': ");
constexpr QLatin1StringView questionMarker(" question - ");

} // namespace

// The tests run in order and the first match wins, so a prompt opening with "Answer " counts as
// keyboard-interactive even if it also ends like a password prompt.
PromptKind classifyPrompt(const QString &prompt)
{
    if (prompt.startsWith(QLatin1StringView("Answer ")))
        return PromptKind::KeyboardInteractive;
    if (prompt.endsWith(QLatin1StringView("'s password: ")))
        return PromptKind::Password;
    if (prompt.startsWith(QLatin1StringView("Enter passphrase for key")))
        return PromptKind::Passphrase;
    if (prompt.startsWith(QLatin1StringView("Enter PIN for ")))
        return PromptKind::Pin;
    if (prompt.contains(QLatin1StringView("(yes/no)")))
        return PromptKind::Confirmation;
    return PromptKind::Input;
}

// For "u@h's password: ", the last word with '@' is "u@h's", cut at the quote to "u@h", which
// gives user "u" and host "h".
std::optional<PromptUserHost> parsePromptUserHost(const QString &prompt)
{
    QString last;
    bool found = false;
    for (const QString &word : prompt.split(QLatin1Char(' '))) {
        if (word.contains(QLatin1Char('@'))) {
            last = word;
            found = true;
        }
    }
    if (!found)
        return std::nullopt;
    const qsizetype quote = last.indexOf(QLatin1Char('\''));
    const QString beforeQuote = quote < 0 ? last : last.left(quote);
    const QStringList pieces = beforeQuote.split(QLatin1Char('@'));
    if (pieces.size() < 2)
        return std::nullopt;
    return PromptUserHost{pieces.at(0), pieces.at(1)};
}

std::optional<QString> parsePassphraseKeyPath(const QString &prompt)
{
    // The cut is by length alone (26 + 3 = 29 characters), so a prompt of exactly 29 characters
    // gives an empty path.
    const qsizetype frame = passphrasePrefix.size() + passphraseSuffix.size();
    if (prompt.size() < frame)
        return std::nullopt;
    return prompt.mid(passphrasePrefix.size(), prompt.size() - frame);
}

QString parseInteractiveQuestion(const QString &prompt)
{
    // The question is whatever follows the first marker; without the marker it is empty.
    const qsizetype at = prompt.indexOf(questionMarker);
    return at < 0 ? QString() : prompt.mid(at + questionMarker.size());
}

} // namespace tarn
