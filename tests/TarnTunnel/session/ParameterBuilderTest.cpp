// The ssh arguments of a profile and its equivalent command, as one table over real profiles in a real store; every
// displayed command is read back by a real shell, which must give the argument vector word for word.
#include "TarnTunnel/session/ParameterBuilder.h"

#include "Misc/FileSystem.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/SSHClientConfig.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <functional>

using namespace tarn;

namespace {

// The home folder as a local path; the expected arguments use it where a profile's "~" is
// expanded.
const QString home = userHomeDirectoryURL().toLocalFile();

// The absolute path that the shared container gives a named key or certificate, which is what an
// expected -i or CertificateFile value holds.
QString identityPath(AppGroupContainer::IdentityKind kind, const QString &name)
{
    return AppGroupContainer::shared().identityFileURL(kind, name).toLocalFile();
}

// The name of a link in the kind's folder to a file outside it.
QString linkedIdentity(AppGroupContainer::IdentityKind kind)
{
    // One fixed name is reused for every call, so a link left by an earlier row is removed first;
    // QFile::link returns false when the name already exists.
    const QString name = QStringLiteral("linked");
    const AppGroupContainer &container = AppGroupContainer::shared();
    const QUrl folder = kind == AppGroupContainer::IdentityKind::privateKey ? container.privateKeyURL()
                                                                             : container.certificateURL();
    const QString link = folder.toLocalFile() + u'/' + name;
    QFile::remove(link);
    EXPECT_TRUE(QFile::link(home + QStringLiteral("/elsewhere"), link));
    return name;
}

// The three options of a new profile, in the order of its option dictionary. The shown command adds the bound of a
// connect attempt that the wrapper gives a run unless the profile or ssh's configuration sets one.
const QStringList defaultOptions = {QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"),
                                    QStringLiteral("-o"), QStringLiteral("ServerAliveCountMax=3"),
                                    QStringLiteral("-o"), QStringLiteral("ServerAliveInterval=15")};
// The bound appears only in the shown command and never in the argument vector; the table test
// strips it back out before comparing the two.
const QString defaultOptionsShown = QStringLiteral(
    "-o ExitOnForwardFailure=yes -o ServerAliveCountMax=3 -o ServerAliveInterval=15 -o ConnectTimeout=5");

// The words a POSIX shell makes of `command` (which begins with "ssh").
QStringList shellWords(const QString &command)
{
    QProcess shell;
    // The function drops its first word ("ssh") and prints every other word followed by a NUL, so
    // words with blanks or quotes come back intact. The command is appended unquoted, so the shell
    // parses it exactly as a pasted command would be.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("words() { shift; printf '%s\\0' \"$@\"; }; words ") + command});
    // A failed shell gives a one-word list that can match no expected vector.
    if (!shell.waitForFinished(30000) || shell.exitCode() != 0)
        return {QStringLiteral("(shell failed)")};
    QStringList words = QString::fromUtf8(shell.readAllStandardOutput()).split(QChar(0));
    // Output ends with a NUL, so the split leaves an empty last entry; with no words, the output
    // is empty, the split gives one empty entry, and removing it leaves an empty list.
    words.removeLast();
    return words;
}

class ParameterBuilderTest : public tarn::testing::ProfileStoreTest
{
public:
    Profile *newProfile()
    {
        // Every row starts from address "example" and user "u", which is why the expected
        // destination is u@example.
        Profile *profile = addProfile(QStringLiteral("web"), QStringLiteral("example"));
        profile->setUser(QStringLiteral("u"));
        return profile;
    }
    // A null bind or target address leaves that field unset, while an empty string would still be
    // set; ports are always set, with 0 as the default target port.
    Forwarding *forward(Profile *profile, qint16 priority, ForwardingType type, const QString &bindAddress,
                        qint32 bindPort, const QString &targetAddress = {}, qint32 targetPort = 0)
    {
        Forwarding *forwarding = addForwarding(profile, priority);
        forwarding->setType(type);
        if (!bindAddress.isNull())
            forwarding->setBindAddress(bindAddress);
        forwarding->setBindPort(bindPort);
        if (!targetAddress.isNull())
            forwarding->setTargetAddress(targetAddress);
        forwarding->setTargetPort(targetPort);
        return forwarding;
    }
    void setOption(Profile *profile, const QString &name, const QString &value)
    {
        // The options dictionary is copied, changed and stored back whole, and a second call with
        // the same name replaces the first value.
        TextDictionary options = profile->safeOptions();
        options.insert(name, value);
        profile->setSafeOptions(options);
    }
};

// A null command checks only the argument vector and the shell round trip; customConfigFilePath
// defaults to empty, which adds no -F.
struct Row
{
    const char *what;
    std::function<void(ParameterBuilderTest &, Profile *)> setUp;
    QStringList arguments;
    QString command;
    QString customConfigFilePath = {};
};

TEST_F(ParameterBuilderTest, ArgumentsAndEquivalentCommandTable)
{
    using F = ForwardingType;
    const QString key = identityPath(AppGroupContainer::IdentityKind::privateKey, QStringLiteral("my key"));
    const QString certificate = identityPath(AppGroupContainer::IdentityKind::certificate, QStringLiteral("c.pub"));
    // With no remote command, or an empty one, the vector starts with -NT; a non-empty remote
    // command gives -tt instead.
    const QStringList nt = {QStringLiteral("-NT")};
    const QStringList tt = {QStringLiteral("-tt")};
    const QStringList destination = {QStringLiteral("--"), QStringLiteral("u@example")};
    const QString shownDestination = QStringLiteral(" -- u@example");
    const auto o = [](const QString &option) { return QStringList{QStringLiteral("-o"), option}; };

    // A dictionary option sits at its name's place among the default options (ConnectTimeout
    // before them, RemoteCommand and SendEnv between the first and second), while CertificateFile
    // follows them all. Ports of 0 or below add no -p. The shown command wraps a word needing
    // quotes in single quotes and writes an inner single quote as '\''.
    const Row rows[] = {
        {"a new profile", [](auto &, Profile *) {},
         nt + defaultOptions + destination,
         QStringLiteral("ssh ") + defaultOptionsShown + shownDestination},
        {"port 2222", [](auto &, Profile *p) { p->setPort(2222); },
         nt + defaultOptions + QStringList{QStringLiteral("-p"), QStringLiteral("2222")} + destination,
         QStringLiteral("ssh ") + defaultOptionsShown + QStringLiteral(" -p 2222") + shownDestination},
        {"port 0", [](auto &, Profile *p) { p->setPort(0); }, nt + defaultOptions + destination, {}},
        {"a negative port", [](auto &, Profile *p) { p->setPort(-5); }, nt + defaultOptions + destination, {}},
        {"an empty remote command", [](auto &, Profile *p) { p->setRemoteCommand(QStringLiteral("")); },
         nt + defaultOptions.mid(0, 2) + o(QStringLiteral("RemoteCommand=")) + defaultOptions.mid(2) + destination, {}},
        {"remote command uptime", [](auto &, Profile *p) { p->setRemoteCommand(QStringLiteral("uptime")); },
         tt + defaultOptions.mid(0, 2) + o(QStringLiteral("RemoteCommand=uptime")) + defaultOptions.mid(2) + destination,
         {}},
        {"remote command ls -l", [](auto &, Profile *p) { p->setRemoteCommand(QStringLiteral("ls -l")); },
         tt + defaultOptions.mid(0, 2) + o(QStringLiteral("RemoteCommand=ls -l")) + defaultOptions.mid(2) + destination,
         QStringLiteral("ssh -o ExitOnForwardFailure=yes -o 'RemoteCommand=ls -l' -o ServerAliveCountMax=3 "
                        "-o ServerAliveInterval=15 -o ConnectTimeout=5 -- u@example")},
        {"a remote command that a pasted command must not run",
         [](auto &, Profile *p) { p->setRemoteCommand(QStringLiteral("echo $(id) `id` 'q'")); },
         tt + defaultOptions.mid(0, 2) + o(QStringLiteral("RemoteCommand=echo $(id) `id` 'q'")) + defaultOptions.mid(2)
             + destination,
         QStringLiteral("ssh -o ExitOnForwardFailure=yes -o 'RemoteCommand=echo $(id) `id` '\\''q'\\''' "
                        "-o ServerAliveCountMax=3 -o ServerAliveInterval=15 -o ConnectTimeout=5 -- u@example")},
        {"the profile's own connect timeout replaces the bound",
         [](auto &t, Profile *p) { t.setOption(p, QStringLiteral("ConnectTimeout"), QStringLiteral("20")); },
         nt + o(QStringLiteral("ConnectTimeout=20")) + defaultOptions.mid(0, 6) + destination, {}},
        {"a free option with a blank",
         [](auto &t, Profile *p) { t.setOption(p, QStringLiteral("SendEnv"), QStringLiteral("LANG LC_*")); },
         nt + defaultOptions.mid(0, 2) + o(QStringLiteral("SendEnv=\"LANG LC_*\"")) + defaultOptions.mid(2) + destination,
         QStringLiteral("ssh -o ExitOnForwardFailure=yes -o 'SendEnv=\"LANG LC_*\"' -o ServerAliveCountMax=3 "
                        "-o ServerAliveInterval=15 -o ConnectTimeout=5 -- u@example")},
        {"a free option with a quote and a backslash",
         [](auto &t, Profile *p) { t.setOption(p, QStringLiteral("SendEnv"), QStringLiteral("a\"b\\c")); },
         nt + defaultOptions.mid(0, 2) + o(QStringLiteral("SendEnv=\"a\\\"b\\\\c\"")) + defaultOptions.mid(2)
             + destination,
         {}},
        {"options outside the catalogue and the application's own",
         [](auto &t, Profile *p) {
             // A user notification, a name outside the known options and the lower-case "sendenv"
             // all add no argument.
             p->setUserNotification(true);
             t.setOption(p, QStringLiteral("NoSuchOption"), QStringLiteral("1"));
             t.setOption(p, QStringLiteral("sendenv"), QStringLiteral("X"));
         },
         nt + defaultOptions + destination, {}},
        {"options with a flag of their own",
         [](auto &, Profile *p) {
             // Options with a flag of their own come before the -o options, in the order -4/-6,
             // -A, -b, -C, -J, then -v repeated by log level (two for debug2, three for debug3).
             p->setAddressFamilyType(AddressFamilyType::inet);
             p->setForwardAgent(true);
             p->setBindAddress(QStringLiteral("10.0.0.1"));
             p->setCompression(true);
             p->setProxyJump(QStringLiteral("jump@bastion:2200"));
             p->setLogLevel(LogLevel::debug2);
         },
         nt + QStringList{QStringLiteral("-4"), QStringLiteral("-A"), QStringLiteral("-b"), QStringLiteral("10.0.0.1"),
                          QStringLiteral("-C"), QStringLiteral("-J"), QStringLiteral("jump@bastion:2200"),
                          QStringLiteral("-vv")}
             + defaultOptions + destination,
         QStringLiteral("ssh -4 -A -b 10.0.0.1 -C -J jump@bastion:2200 -vv ") + defaultOptionsShown + shownDestination},
        {"inet6 and log level debug3",
         [](auto &, Profile *p) {
             p->setAddressFamilyType(AddressFamilyType::inet6);
             p->setLogLevel(LogLevel::debug3);
         },
         nt + QStringList{QStringLiteral("-6"), QStringLiteral("-vvv")} + defaultOptions + destination, {}},
        {"forwardings, enabled ones by priority",
         [](auto &t, Profile *p) {
             // The expected order follows priority 1 to 6, and the disabled priority-0 entry adds
             // nothing. An IPv6 bind address is bracketed, a socket bind path drops the bind port,
             // a dynamic forwarding ignores its target, and a remote one without a bind address
             // gives just the port.
             t.forward(p, 5, F::remote, {}, 9000);
             t.forward(p, 1, F::local, QStringLiteral("127.0.0.1"), 8080, QStringLiteral("localhost"), 80);
             t.forward(p, 2, F::local, QStringLiteral("::1"), 8080, QStringLiteral("db"), 5432);
             t.forward(p, 3, F::local, QStringLiteral("/tmp/s.sock"), 1, {}, 22);
             t.forward(p, 4, F::dynamic, {}, 1080, QStringLiteral("ignored"), 1);
             t.forward(p, 6, F::remote, QStringLiteral("*"), 9001, QString(), 3000);
             t.forward(p, 0, F::dynamic, {}, 1081)->setEnabled(false);
         },
         nt
             + QStringList{QStringLiteral("-L"), QStringLiteral("127.0.0.1:8080:localhost:80"),
                           QStringLiteral("-L"), QStringLiteral("[::1]:8080:db:5432"),
                           QStringLiteral("-L"), QStringLiteral("/tmp/s.sock:22"),
                           QStringLiteral("-D"), QStringLiteral("1080"),
                           QStringLiteral("-R"), QStringLiteral("9000"),
                           QStringLiteral("-R"), QStringLiteral("*:9001:3000")}
             + defaultOptions + destination,
         QStringLiteral("ssh -L 127.0.0.1:8080:localhost:80 -L '[::1]:8080:db:5432' -L /tmp/s.sock:22 -D 1080 "
                        "-R 9000 -R '*:9001:3000' ")
             + defaultOptionsShown + shownDestination},
        {"a forwarding to a socket in the home folder",
         [](auto &t, Profile *p) { t.forward(p, 0, F::remote, QStringLiteral("9"), 9, QStringLiteral("~/s.sock"), 0); },
         nt + QStringList{QStringLiteral("-R"), QStringLiteral("9:9:") + QDir(home).filePath(QStringLiteral("s.sock"))}
             + defaultOptions + destination,
         {}},
        {"a private key name with a blank", [](auto &, Profile *p) { p->setPrivateKeyName(QStringLiteral("my key")); },
         nt + QStringList{QStringLiteral("-i"), key} + defaultOptions + destination,
         QStringLiteral("ssh -i '") + key + QStringLiteral("' ") + defaultOptionsShown + shownDestination},
        {"a key name that leaves the key folder counts as none",
         [](auto &, Profile *p) {
             // When the key name is set aside, the identity file is used instead and keeps its "~"
             // unexpanded.
             p->setPrivateKeyName(QStringLiteral("../../id"));
             p->setIdentityFile(QStringLiteral("~/.ssh/id_ed25519"));
         },
         nt + QStringList{QStringLiteral("-i"), QStringLiteral("~/.ssh/id_ed25519")} + defaultOptions + destination,
         {}},
        {"a key name that is a link in the key folder counts as none, as the identities pane leaves it out",
         [](auto &, Profile *p) {
             // The link points outside the key folder, and the expected vector treats it like the
             // "../../id" case above.
             p->setPrivateKeyName(linkedIdentity(AppGroupContainer::IdentityKind::privateKey));
             p->setIdentityFile(QStringLiteral("~/.ssh/id_ed25519"));
         },
         nt + QStringList{QStringLiteral("-i"), QStringLiteral("~/.ssh/id_ed25519")} + defaultOptions + destination,
         {}},
        {"a certificate name that is a link counts as none",
         [](auto &, Profile *p) { p->setCertificateName(linkedIdentity(AppGroupContainer::IdentityKind::certificate)); },
         nt + defaultOptions + destination, {}},
        {"a certificate", [](auto &, Profile *p) { p->setCertificateName(QStringLiteral("c.pub")); },
         nt + defaultOptions + o(QStringLiteral("CertificateFile=") + certificate) + destination, {}},
        {"a certificate name \"..\" counts as none",
         [](auto &, Profile *p) { p->setCertificateName(QStringLiteral("..")); }, nt + defaultOptions + destination,
         {}},
        {"a custom configuration file", [](auto &, Profile *) {},
         nt + QStringList{QStringLiteral("-F"), QDir(home).filePath(QStringLiteral("cfg/ssh config"))} + defaultOptions
             + destination,
         QStringLiteral("ssh ") + defaultOptionsShown + shownDestination, QStringLiteral("~/cfg/ssh config")},
        {"an empty user", [](auto &, Profile *p) { p->setUser(QStringLiteral("")); },
         nt + defaultOptions + QStringList{QStringLiteral("--"), QStringLiteral("@example")}, {}},
        {"no user", [](auto &, Profile *p) { p->setUser(QString()); },
         nt + defaultOptions + QStringList{QStringLiteral("--"), QStringLiteral("example")}, {}},
        {"an address that looks like an option",
         [](auto &, Profile *p) { p->setAddress(QStringLiteral("-oProxyCommand=touch x")); },
         nt + defaultOptions + QStringList{QStringLiteral("--"), QStringLiteral("u@-oProxyCommand=touch x")},
         QStringLiteral("ssh ") + defaultOptionsShown + QStringLiteral(" -- 'u@-oProxyCommand=touch x'")},
        {"no address", [](auto &, Profile *p) { p->setAddress(QString()); p->setPort(2222); },
         nt + defaultOptions + QStringList{QStringLiteral("-p"), QStringLiteral("2222")}, {}},
    };

    // The known options come from the shared ssh client configuration; names outside this list are
    // dropped, as the "NoSuchOption" row expects.
    const QStringList knownOptions = SSHClientConfig::shared().knownOptions();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Profile *profile = newProfile();
        row.setUp(*this, profile);
        const SSHParameters parameters = sshParameters(*profile, {knownOptions, row.customConfigFilePath});
        EXPECT_EQ(parameters.arguments, row.arguments);
        if (!row.command.isNull()) {
            EXPECT_EQ(parameters.equivalentCommand, row.command);
        }
        // This holds for every row, including those with no command given.
        EXPECT_TRUE(parameters.equivalentCommand.startsWith(QLatin1String("ssh ")));

        // Pasted into a shell, the command runs the argument vector less what only the vector carries, and with
        // the wrapper's bound where the profile sets none.
        QStringList shown = parameters.arguments.mid(1);
        if (const qsizetype f = shown.indexOf(QLatin1String("-F")); f >= 0)
            shown.remove(f, 2);
        QStringList words = shellWords(parameters.equivalentCommand);
        // The profile sets its own bound only if some argument begins with ConnectTimeout=.
        // Otherwise the shown command carries "-o ConnectTimeout=5", and this pair is located and
        // removed. The index must be above 0 so that the preceding "-o" exists.
        const bool ownBound = !parameters.arguments.filter(QRegularExpression(QStringLiteral("^ConnectTimeout="))).isEmpty();
        if (!ownBound) {
            const qsizetype bound = words.indexOf(QLatin1String("ConnectTimeout=5"));
            ASSERT_GT(bound, 0) << qPrintable(parameters.equivalentCommand);
            EXPECT_EQ(words.at(bound - 1), QLatin1String("-o"));
            words.remove(bound - 1, 2);
        }
        EXPECT_EQ(words, shown);
        // Once a run has told that ssh's configuration bounds its connect, the command shows no bound of ours.
        SSHParameterSettings configured{knownOptions, row.customConfigFilePath};
        configured.showsDefaultConnectTimeout = false;
        const SSHParameters unbound = sshParameters(*profile, configured);
        EXPECT_EQ(unbound.arguments, parameters.arguments);
        EXPECT_EQ(shellWords(unbound.equivalentCommand), shown);
        // The profile is deleted so that the next row's newProfile starts again from a fresh
        // profile.
        view().deleteObject(profile);
    }
}

// ssh's own reading of the arguments (its -G report of the resulting configuration) gives back the profile's values.
void runSshReport(QProcess &ssh, const QStringList &arguments)
{
    // With -G, ssh prints the configuration it resolved and exits without connecting; "-F
    // /dev/null" keeps the user's own configuration file out of the result.
    ssh.start(QStringLiteral("ssh"),
              QStringList{QStringLiteral("-G"), QStringLiteral("-F"), QStringLiteral("/dev/null")} + arguments);
    EXPECT_TRUE(ssh.waitForFinished(30000));
}

TEST_F(ParameterBuilderTest, SshReadsTheValuesAsTheProfileHoldsThem)
{
    Profile *profile = newProfile();
    // The values carry a quote, a backslash, a command substitution and single quotes, and each
    // must come back unchanged in ssh's lowercase report lines.
    setOption(profile, QStringLiteral("SendEnv"), QStringLiteral("a\"b\\c"));
    profile->setRemoteCommand(QStringLiteral("echo \"$(id)\" 'x'"));
    const QStringList knownOptions = SSHClientConfig::shared().knownOptions();

    QProcess ssh;
    runSshReport(ssh, sshParameters(*profile, {knownOptions, QString()}).arguments);
    ASSERT_EQ(ssh.exitCode(), 0) << ssh.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(ssh.readAllStandardOutput()).split(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("sendenv a\"b\\c")));
    EXPECT_TRUE(lines.contains(QStringLiteral("remotecommand echo \"$(id)\" 'x'")));
    EXPECT_TRUE(lines.contains(QStringLiteral("hostname example")));

    // An address that looks like an option stays the destination, which ssh then refuses as a host name.
    profile->setAddress(QStringLiteral("-oProxyCommand=x"));
    QProcess refused;
    runSshReport(refused, sshParameters(*profile, {knownOptions, QString()}).arguments);
    EXPECT_NE(refused.exitCode(), 0);
    EXPECT_TRUE(refused.readAllStandardError().contains("hostname contains invalid characters"));
}

TEST(SSHOptionQuotedTest, QuotesOnlyWhatNeedsItForSshsParser)
{
    // Plain values, including "=", ",", "~" and "%", stay unquoted, and a null string stays null.
    // A blank makes the value double-quoted, and an inner double quote or backslash is escaped
    // with a backslash.
    EXPECT_EQ(sshOptionQuoted(QStringLiteral("yes")), QStringLiteral("yes"));
    EXPECT_EQ(sshOptionQuoted(QStringLiteral("a=b,c~%")), QStringLiteral("a=b,c~%"));
    EXPECT_EQ(sshOptionQuoted(QString()), QString());
    EXPECT_EQ(sshOptionQuoted(QStringLiteral("a b")), QStringLiteral("\"a b\""));
    EXPECT_EQ(sshOptionQuoted(QStringLiteral("say \"hi\"")), QStringLiteral("\"say \\\"hi\\\"\""));
    EXPECT_EQ(sshOptionQuoted(QStringLiteral("C:\\x")), QStringLiteral("\"C:\\\\x\""));
}

} // namespace
