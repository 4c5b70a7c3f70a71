#pragma once

#include <QString>

#include <optional>

namespace tarn::keychain {

// The service of the generic-password items that hold identity (key file) passphrases.
inline constexpr char passphraseService[] = "io.tarnssh.identity.passphrase";
// Marks the account of the item that holds the keyboard-interactive answers of a user.
inline constexpr char interactiveAccountTag[] = "io.tarnssh.interactive";
// The port of the items when the connection reported none.
inline constexpr int defaultSshPort = 22;

// Which keychain item a lookup, store or delete is about: an internet password (server and account) or a generic
// password (service and account). The label and description are what a keychain viewer shows; they are written
// on store and play no part in finding the item.
class KeychainItem
{
public:
    enum class Class { InternetPassword, GenericPassword };

    // An internet password of the SSH protocol.
    static KeychainItem internetPassword(const QString &server, const QString &account, const QString &label,
                                         const QString &description = {});
    static KeychainItem genericPassword(const QString &service, const QString &account, const QString &label,
                                        const QString &description = {});

    Class itemClass() const { return m_class; }
    // The server of an internet password, the service of a generic password.
    const QString &serverOrService() const { return m_serverOrService; }
    const QString &account() const { return m_account; }
    const QString &label() const { return m_label; }
    const QString &description() const { return m_description; }

    bool operator==(const KeychainItem &) const = default;

private:
    KeychainItem(Class itemClass, const QString &serverOrService, const QString &account, const QString &label,
                 const QString &description);

    Class m_class;
    QString m_serverOrService;
    QString m_account;
    QString m_label;
    QString m_description;
};

// "ssh://" + host + ":" + port, the server of a connection's items.
QString sshServer(const QString &host, std::optional<int> port);

// The password of `user` on host and port.
KeychainItem sshPasswordItem(const QString &host, std::optional<int> port, const QString &user);
// The passphrase of the key file at `keyPath`.
KeychainItem identityPassphraseItem(const QString &keyPath);
// The keyboard-interactive answers of `user` on host and port (a JSON object of question to answer).
KeychainItem interactiveAnswersItem(const QString &host, std::optional<int> port, const QString &user);
// "[" + user + "](io.tarnssh.interactive)", the account of those answers.
QString interactiveAccount(const QString &user);

} // namespace tarn::keychain
