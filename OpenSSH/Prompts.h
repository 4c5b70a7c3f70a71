#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The prompts ssh gives its askpass program, in the forms the application recognises.
namespace tarn::openssh {

// ssh's askpass reads at most this many bytes of an answer; a longer one would be cut, so it is refused.
inline constexpr qsizetype maximumAnswerSize = 1023;

// The prompt as the application is to see it. A keyboard-interactive question, which OpenSSH writes as
// "(USER@HOST) QUESTION", becomes "Answer USER@HOST's question - QUESTION"; a passphrase prompt whose key path OpenSSH
// cut at 100 characters gets the full path back from the run's -i options. `user` and `host` are those of the
// run's "Authenticating to" line (empty before it).
QString promptForApplication(const QString &prompt, const QString &user, const QString &host,
                             const QStringList &argv);

// Whether the answer may be shown while it is typed: yes for the host key questions, no for secrets.
bool promptEchoes(const QString &prompt);

// How many times each prompt text has been asked in one run: ssh repeats the same text after a wrong answer.
class PromptAttempts
{
public:
    qint64 next(const QString &prompt) { return ++m_counts[prompt]; }

private:
    QHash<QString, qint64> m_counts;
};

} // namespace tarn::openssh
