#pragma once

#include "OpenSSH/SshArguments.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tarn {

// Collects the ssh argument vector and, beside it, the words of the equivalent command shown to the user. Every
// shown word is quoted for a POSIX shell, so the command can be pasted and runs exactly the argument vector.
class ParameterBuilder
{
public:
    virtual ~ParameterBuilder() = default;

    // The arguments handed to ssh, without the program name.
    QStringList xpcParams;
    // The shown words, each quoted for a shell; the first is "ssh".
    QStringList commandParams{QStringLiteral("ssh")};
    // Options with a flag of their own, never repeated as "-o".
    QStringList skipQuickOptions;

    virtual void appendParam(const QString &word, bool show);
    // "-o" and name=value. A value that is not raw is quoted for ssh's own option parser when it needs it.
    virtual void appendOption(const QString &name, const QString &value, bool raw, bool show);
    virtual void appendCompression(bool on);
    virtual void appendAddressFamily(AddressFamilyType family);
    // Into the argument vector only.
    virtual void appendConfigFile(const QString &path);
    virtual void appendIdentityFile(const QString &path);
    virtual void appendProxyJump(const QString &jump);
    virtual void appendLogLevel(LogLevel level);
    // A free option of the profile, unless it has a flag of its own; the three command options are raw.
    virtual void appendCustomOption(const QString &name, const QString &value);

    // The shown words joined by single blanks.
    QString equivalentCommand() const { return commandParams.join(u' '); }

protected:
    void appendFlag(const QString &flag, const QString &value);
};

class SSHParameterBuilder : public ParameterBuilder
{
public:
    // Starts the argument vector with "-tt" for a remote command, else "-NT".
    explicit SSHParameterBuilder(bool hasRemoteCommand);

    virtual void appendForwardAgent(bool on);
    virtual void appendBindAddress(const QString &address);
    virtual void appendForwarding(ForwardingType type, const std::optional<QString> &bindAddress, qint32 bindPort,
                                  const std::optional<QString> &targetAddress, qint32 targetPort);
    // "-p" unless the port is 22 or not positive; then "--" and [user@]address, so that no address is ever read
    // as an option. Nothing without an address.
    virtual void appendDestination(const std::optional<QString> &address, qint32 port,
                                   const std::optional<QString> &user);
};

// `value` as one word for ssh's option parser: bare when it holds no shell special character, else in double
// quotes with each " and \ escaped.
QString sshOptionQuoted(const QString &value);

// What the arguments are built from besides the profile.
struct SSHParameterSettings
{
    // The option names that may reach ssh (`knownOptions` of the catalogue).
    QStringList knownOptions;
    // The preferences' custom ssh configuration file; empty for none.
    QString customConfigFilePath;
    // Whether the shown command carries the bound on a connect attempt that the wrapper gives a run where neither
    // the profile nor ssh's configuration sets one. The wrapper asks ssh at each run and says what it did; until a
    // run has said, the command shows the bound.
    bool showsDefaultConnectTimeout = true;

    // The program's catalogue and the shared preferences: read once and kept until the preference changes
    // through TarnPreferences::shared() (a registry builds thousands of sessions from them). Any thread.
    static SSHParameterSettings current();
    // Reads them now and keeps them as current().
    static SSHParameterSettings reload();
};

struct SSHParameters
{
    QStringList arguments;
    QString equivalentCommand;
};

inline constexpr char connectTimeoutOption[] = "ConnectTimeout";
using openssh::defaultConnectTimeoutSeconds;

// The ssh arguments of a run of `profile` and the command line that shows them (`Profile.sshParameters`).
SSHParameters sshParameters(Profile &profile, const SSHParameterSettings &settings = SSHParameterSettings::current());

} // namespace tarn
