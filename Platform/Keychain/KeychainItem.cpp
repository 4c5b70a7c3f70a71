#include "Platform/Keychain/KeychainItem.h"

namespace tarn::keychain {

namespace {

QString hostAndPort(const QString &host, std::optional<int> port)
{
    // A missing port becomes defaultSshPort, so host "h" with no port and with port 22 both give
    // "h:22" and find the same item.
    return host + QLatin1Char(':') + QString::number(port.value_or(defaultSshPort));
}

} // namespace

// Private, so every item comes from one of the two factories below, which fix the class to match
// what serverOrService holds.
KeychainItem::KeychainItem(Class itemClass, const QString &serverOrService, const QString &account,
                           const QString &label, const QString &description)
    : m_class(itemClass)
    , m_serverOrService(serverOrService)
    , m_account(account)
    , m_label(label)
    , m_description(description)
{
}

KeychainItem KeychainItem::internetPassword(const QString &server, const QString &account, const QString &label,
                                            const QString &description)
{
    return KeychainItem(Class::InternetPassword, server, account, label, description);
}

KeychainItem KeychainItem::genericPassword(const QString &service, const QString &account, const QString &label,
                                           const QString &description)
{
    return KeychainItem(Class::GenericPassword, service, account, label, description);
}

QString sshServer(const QString &host, std::optional<int> port)
{
    return QStringLiteral("ssh://") + hostAndPort(host, port);
}

KeychainItem sshPasswordItem(const QString &host, std::optional<int> port, const QString &user)
{
    return KeychainItem::internetPassword(sshServer(host, port), user,
                                          hostAndPort(host, port) + QStringLiteral(" (") + user + QLatin1Char(')'),
                                          QStringLiteral("SSH password"));
}

KeychainItem identityPassphraseItem(const QString &keyPath)
{
    // One shared service with the key path as account gives each key file its own item.
    return KeychainItem::genericPassword(QLatin1String(passphraseService), keyPath,
                                         QStringLiteral("TarnSSH: ") + keyPath,
                                         QStringLiteral("SSH identity passhrase"));
}

QString interactiveAccount(const QString &user)
{
    // For user "u" this gives "[u](io.tarnssh.interactive)".
    return QLatin1Char('[') + user + QStringLiteral("](") + QLatin1String(interactiveAccountTag) + QLatin1Char(')');
}

KeychainItem interactiveAnswersItem(const QString &host, std::optional<int> port, const QString &user)
{
    const QString account = interactiveAccount(user);
    // Same server as sshPasswordItem for the same host and port, so only this tagged account keeps
    // the answers apart from the password.
    return KeychainItem::internetPassword(sshServer(host, port), account,
                                          hostAndPort(host, port) + QLatin1Char(' ') + account,
                                          QStringLiteral("SSH interactive information"));
}

} // namespace tarn::keychain
