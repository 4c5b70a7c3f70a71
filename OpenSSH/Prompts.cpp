#include "OpenSSH/Prompts.h"

#include "Misc/ShellString.h"
#include "OpenSSH/SshArguments.h"
#include "OpenSSH/Words.h"

namespace tarn::openssh {

namespace {

constexpr QLatin1StringView passphraseStart("Enter passphrase for key '");
constexpr QLatin1StringView passphraseEnd("': ");
constexpr qsizetype cutPathLength = 100; // OpenSSH prints at most this much of a key path

} // namespace

QString promptForApplication(const QString &prompt, const QString &user, const QString &host,
                             const QStringList &argv)
{
    if (!user.isEmpty() && !host.isEmpty()) {
        const QString questionStart = u'(' + user + u'@' + host + u") ";
        if (prompt.startsWith(questionStart))
            return u"Answer " + user + u'@' + host + u"'s question - " + prompt.mid(questionStart.size());
    }
    if (prompt.startsWith(passphraseStart) && prompt.endsWith(passphraseEnd)) {
        const QString path = prompt.sliced(passphraseStart.size(),
                                           prompt.size() - passphraseStart.size() - passphraseEnd.size());
        if (path.size() == cutPathLength) {
            for (const std::string &file : identityFiles(toWords(argv))) {
                const QString expanded = tildeExpanded(QString::fromStdString(file));
                if (expanded.size() > cutPathLength && expanded.startsWith(path))
                    return passphraseStart + expanded + passphraseEnd;
            }
        }
    }
    return prompt;
}

bool promptEchoes(const QString &prompt)
{
    return prompt.contains(u"(yes/no") || prompt.startsWith(u"Please type 'yes', 'no' or the fingerprint");
}

} // namespace tarn::openssh
