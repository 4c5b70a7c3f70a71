#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// What a login session runs, where and with which environment. Pure functions: the session forks with what they
// give, and nothing here touches the process.
namespace tarn::helper {

// The user a login is for, as the password database has it.
struct LoginAccount
{
    QString userName;
    QString homeDirectory;
    QString shell; // the login shell's path
    friend bool operator==(const LoginAccount &, const LoginAccount &) = default;
};

// The real user of this process ("/bin/sh" when the database has no shell, the process's home when it has no home).
LoginAccount currentLoginAccount();

// The program a login session executes: no `login` and no intermediate shell. The custom command is one program
// path, taken whole: it is never split on blanks or handed to a shell.
struct LoginPlan
{
    QString path;            // absolute, resolved before the fork
    QStringList arguments;   // the argument vector, argv[0] first
    QString workingDirectory;
    friend bool operator==(const LoginPlan &, const LoginPlan &) = default;
};

// The login shell with "-" before its file name as argv[0]; or the custom command, which is given a leading "-"
// too when the session starts in a chosen folder, as `exec -l` would. The session starts in `workingDirectory`
// (already expanded) or else in the account's home. A relative custom command is taken from `currentDirectory`.
LoginPlan loginPlan(const std::optional<QString> &workingDirectory, const std::optional<QString> &customCommand,
                    const LoginAccount &account, const QString &currentDirectory);

// The folder a session asked for: a leading "~" is the account's home, "." and ".." are folded away.
QString expandedWorkingDirectory(const QString &workingDirectory, const LoginAccount &account);

// Whether the custom command, as the exact text given, names an existing file (relative to this process's folder).
bool commandExists(const QString &customCommand);

// The helper's environment with the variables that steer the helper itself taken out (service-manager hand-overs
// and TARN_* settings), as "KEY=value" strings.
QStringList inheritedEnvironment(const QStringList &helperEnvironment);

// The session's environment, as "KEY=value" strings in key order: `base` overlaid with the client's `environ`, then
// what login sets (HOME, SHELL, USER, LOGNAME from the account), "PWD" set to `workingDirectory` or removed, and a
// default PATH only when there is none.
QStringList environmentStrings(const std::optional<QString> &workingDirectory,
                               const std::optional<QMap<QString, QString>> &environ, const QStringList &base,
                               const LoginAccount &account);

// A raw wait status word: the exit code in the high byte, the signal number in the low byte.
constexpr int makeWaitStatus(int code, int signal)
{
    return (code << 8) | signal;
}

} // namespace tarn::helper
