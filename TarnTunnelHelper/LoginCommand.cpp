/*
 * Works out, without touching the process, what a login session runs: the account from the
 * password database, the program and its argv, the start folder and the environment strings. The
 * session calls these before it forks and hands their results to the child.
 */
#include "TarnTunnelHelper/LoginCommand.h"

#include "Misc/FileSystem.h"
#include "Misc/ShellString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tarn::helper {

namespace {

// The PATH login gives when the environment has none (login.defs' ENV_SUPATH and ENV_PATH).
QString defaultPath()
{
    // Chosen by the real user: root also gets the sbin folders.
    return ::getuid() == 0 ? QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")
                           : QStringLiteral("/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games");
}

bool isHelperVariable(QStringView key)
{
    return key.startsWith(u"LISTEN_") || key == u"NOTIFY_SOCKET" || key.startsWith(u"TARN_");
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

} // namespace

LoginAccount currentLoginAccount()
{
    LoginAccount account;
    account.homeDirectory = userHomeDirectoryURL().toLocalFile();
    account.shell = userShellURL().toLocalFile();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when there is no fixed limit; a 16384-byte buffer is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        account.userName = QFile::decodeName(found->pw_name);
    else
        account.userName = QString::number(::getuid());
    return account;
}

LoginPlan loginPlan(const std::optional<QString> &workingDirectory, const std::optional<QString> &customCommand,
                    const LoginAccount &account, const QString &currentDirectory)
{
    LoginPlan plan;
    plan.workingDirectory = workingDirectory.value_or(account.homeDirectory);
    if (customCommand) {
        plan.path = QDir(currentDirectory).absoluteFilePath(*customCommand);
        // Example: command "bin/tool" from "/home/a" resolves to "/home/a/bin/tool". With a
        // working directory argv is ["-tool"]; without one it is ["bin/tool"], the text as given.
        plan.arguments = {workingDirectory ? u'-' + fileName(plan.path) : *customCommand};
    } else {
        plan.path = account.shell;
        plan.arguments = {u'-' + fileName(account.shell)};
    }
    return plan;
}

QString expandedWorkingDirectory(const QString &workingDirectory, const LoginAccount &account)
{
    return standardizedFileURL(tildeExpanded(workingDirectory, account.homeDirectory), true).toLocalFile();
}

bool commandExists(const QString &customCommand)
{
    struct stat info{};
    // Empty text is refused before stat. stat follows links and checks only that the file exists,
    // not that it can be executed.
    return !customCommand.isEmpty() && ::stat(QFile::encodeName(customCommand).constData(), &info) == 0;
}

QStringList inheritedEnvironment(const QStringList &helperEnvironment)
{
    QStringList kept;
    for (const QString &entry : helperEnvironment) {
        // Unlike childEnvironment, this drops every TARN_ variable.
        if (!isHelperVariable(QStringView(entry).left(entry.indexOf(u'='))))
            kept.append(entry);
    }
    return kept;
}

QStringList environmentStrings(const std::optional<QString> &workingDirectory,
                               const std::optional<QMap<QString, QString>> &environ, const QStringList &base,
                               const LoginAccount &account)
{
    QMap<QString, QString> variables;
    for (const QString &entry : base) {
        const qsizetype equals = entry.indexOf(u'=');
        // Entries with no "=" or with an empty name (equals at 0) are skipped.
        if (equals > 0)
            variables.insert(entry.left(equals), entry.mid(equals + 1));
    }
    if (environ) {
        for (auto it = environ->cbegin(); it != environ->cend(); ++it)
            variables.insert(it.key(), it.value());
    }
    variables.insert(QStringLiteral("HOME"), account.homeDirectory);
    variables.insert(QStringLiteral("SHELL"), account.shell);
    variables.insert(QStringLiteral("USER"), account.userName);
    variables.insert(QStringLiteral("LOGNAME"), account.userName);
    if (workingDirectory)
        variables.insert(QStringLiteral("PWD"), *workingDirectory);
    else
        variables.remove(QStringLiteral("PWD"));
    if (!variables.contains(QStringLiteral("PATH")))
        variables.insert(QStringLiteral("PATH"), defaultPath());

    QStringList strings;
    // QMap iterates in key order, which gives the sorted output.
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        // A key the C library cannot carry is left out rather than cut or merged into another.
        if (it.key().isEmpty() || it.key().contains(u'=') || it.key().contains(QChar(0)) || it.value().contains(QChar(0)))
            continue;
        strings.append(it.key() + u'=' + it.value());
    }
    return strings;
}

} // namespace tarn::helper
