#pragma once

#include <QString>

#include <optional>

// Reading the prompts that ssh hands to askpass: what kind of answer they want and the names inside them.
namespace tarn {

enum class PromptKind { KeyboardInteractive, Password, Passphrase, Pin, Confirmation, Input };

// Tested in this order, case-sensitive, first match wins: "Answer " at the start, "'s password: " at the end,
// "Enter passphrase for key" at the start, "Enter PIN for " at the start, "(yes/no)" anywhere; else input. A host key
// question offering "(yes/no/[fingerprint])" is therefore input, not a confirmation.
PromptKind classifyPrompt(const QString &prompt);

struct PromptUserHost
{
    QString user;
    QString host;
    bool operator==(const PromptUserHost &) const = default;
};

// The user and host of a password or keyboard-interactive prompt: of the blank-separated words holding "@" the last,
// cut at its first "'", split at "@". Nothing when no such word has an "@" before its first "'". For display only:
// the server chooses part of the prompt text, so nothing is ever keyed by what this returns.
std::optional<PromptUserHost> parsePromptUserHost(const QString &prompt);

// The key file path of "Enter passphrase for key '<path>': "; nothing for a prompt too short to hold one.
std::optional<QString> parsePassphraseKeyPath(const QString &prompt);

// The question of a keyboard-interactive prompt, the text after the first " question - " (empty when there is none).
QString parseInteractiveQuestion(const QString &prompt);

} // namespace tarn
