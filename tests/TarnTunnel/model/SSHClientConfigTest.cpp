/*
 * Tests SSHClientConfig, which builds a catalogue of ssh client options from two property lists.
 * The options list is a dictionary that maps each option name to its type, candidates, help and
 * strict flag. The groups list is an array of dictionaries, each with a name and an array of
 * option names. fromPropertyLists takes both lists as optional bytes, load reads them from two
 * files in a folder, and shared hands out one catalogue to every caller. The two lists are read
 * separately, so a bad options list keeps the groups and knownOptions, and a bad groups list keeps
 * the options; the last tests check the shipped catalogue against the installed ssh client.
 */
#include "TarnTunnel/model/SSHClientConfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tarn;
using namespace Qt::StringLiterals;
using ValueType = SSHClientConfig::ValueType;

namespace {

// Wraps a body in a prolog and a plist element only, without a document type.
QByteArray plist(const QByteArray &body)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + body + "</plist>";
}

// Wraps bytes as a base64 data element, which is the form help text must take in the options list.
QByteArray data(const QByteArray &bytes)
{
    return "<data>" + bytes.toBase64() + "</data>";
}

// Builds one entry of the groups list: a dictionary with a name string and an options array of
// strings, all written in that key order.
QByteArray group(const QByteArray &name, const QList<QByteArray> &options)
{
    QByteArray body = "<dict><key>name</key><string>" + name + "</string><key>options</key><array>";
    for (const QByteArray &option : options)
        body += "<string>" + option + "</string>";
    return body + "</array></dict>";
}

// Two groups, A (X, Y) and B (Z).
const QByteArray twoGroups = plist("<array>" + group("A", {"X", "Y"}) + group("B", {"Z"}) + "</array>");

// Three options, one of each value type: X is an integer, Y a strict choice between two
// candidates, and Z an empty dictionary.
const QByteArray threeOptions = plist(R"(<dict>
    <key>X</key><dict><key>type</key><string>integer</string></dict>
    <key>Y</key><dict><key>type</key><string>choice</string>
        <key>candidates</key><array><string>yes</string><string>no</string></array>
        <key>strict</key><true/></dict>
    <key>Z</key><dict/>
</dict>)");

QStringList names(const QList<SSHClientConfig::Group> &groups)
{
    QStringList result;
    for (const SSHClientConfig::Group &g : groups)
        result.append(g.name);
    return result;
}

// A value ssh takes for each free-text option of the shipped catalogue, and for integers with a narrow range.
const QHash<QString, QString> sampleValues{
    {u"BindAddress"_s, u"127.0.0.1"_s},
    {u"BindInterface"_s, u"lo"_s},
    {u"IPQoS"_s, u"af21 cs1"_s},
    {u"ProxyJump"_s, u"jump.example.com:2222"_s},
    {u"ProxyCommand"_s, u"nc %h %p"_s},
    {u"PermitRemoteOpen"_s, u"localhost:8080"_s},
    {u"StreamLocalBindMask"_s, u"0177"_s},
    {u"ForwardX11Timeout"_s, u"20m"_s},
    {u"XAuthLocation"_s, u"/usr/bin/xauth"_s},
    {u"TunnelDevice"_s, u"any:any"_s},
    {u"ControlPath"_s, u"~/.ssh/cm-%C"_s},
    {u"IdentityFile"_s, u"~/.ssh/id_ed25519"_s},
    {u"IdentityAgent"_s, u"SSH_AUTH_SOCK"_s},
    {u"CertificateFile"_s, u"~/.ssh/id_ed25519-cert.pub"_s},
    {u"PreferredAuthentications"_s, u"publickey,keyboard-interactive,password"_s},
    {u"KbdInteractiveDevices"_s, u"pam"_s},
    {u"PKCS11Provider"_s, u"none"_s},
    {u"SecurityKeyProvider"_s, u"internal"_s},
    {u"UserKnownHostsFile"_s, u"~/.ssh/known_hosts ~/.ssh/known_hosts2"_s},
    {u"GlobalKnownHostsFile"_s, u"/etc/ssh/ssh_known_hosts"_s},
    {u"HostKeyAlias"_s, u"tunnel-host"_s},
    {u"RevokedHostKeys"_s, u"/etc/ssh/revoked_keys"_s},
    {u"KnownHostsCommand"_s, u"/bin/true"_s},
    {u"Ciphers"_s, u"chacha20-poly1305@openssh.com,aes256-gcm@openssh.com"_s},
    {u"MACs"_s, u"hmac-sha2-256-etm@openssh.com"_s},
    {u"KexAlgorithms"_s, u"curve25519-sha256"_s},
    {u"HostKeyAlgorithms"_s, u"+ssh-rsa"_s},
    {u"PubkeyAcceptedAlgorithms"_s, u"ssh-ed25519"_s},
    {u"HostbasedAcceptedAlgorithms"_s, u"ssh-ed25519"_s},
    {u"CASignatureAlgorithms"_s, u"ssh-ed25519"_s},
    {u"RekeyLimit"_s, u"1G 1h"_s},
    {u"RemoteCommand"_s, u"uptime"_s},
    {u"SendEnv"_s, u"LANG LC_*"_s},
    {u"SetEnv"_s, u"TARN=1"_s},
    {u"LocalCommand"_s, u"echo %h"_s},
    {u"CanonicalDomains"_s, u"example.com"_s},
    {u"CanonicalizePermittedCNAMEs"_s, u"*.example.com:*.example.net"_s},
    {u"RequiredRSASize"_s, u"2048"_s},
};

// Picks the values to hand to ssh for an option. A listed sample comes first; otherwise a choice
// uses each of its candidates and an integer uses 15. A string option without a listed sample
// gives no value, which sshTakesEveryCatalogueOption reports as a failure.
QStringList samplesOf(const SSHClientConfig::Option &option)
{
    if (sampleValues.contains(option.name))
        return {sampleValues.value(option.name)};
    switch (option.type) {
    // A choice without candidates yields an empty list and is reported the same way.
    case ValueType::choice: return option.candidateValues.value_or(QStringList());
    case ValueType::integer: return {u"15"_s};
    case ValueType::string: break;
    }
    return {};
}

} // namespace

TEST(SSHClientConfig, buildsGroupsOptionsAndKnownNames)
{
    // Groups keep the order of the file, and knownOptions is the option names of all groups
    // flattened in that order.
    const SSHClientConfig config = SSHClientConfig::fromPropertyLists(threeOptions, twoGroups);
    EXPECT_EQ(config.groups(), (QList<SSHClientConfig::Group>{{u"A"_s, {u"X"_s, u"Y"_s}}, {u"B"_s, {u"Z"_s}}}));
    EXPECT_EQ(config.knownOptions(), (QStringList{u"X"_s, u"Y"_s, u"Z"_s}));
    ASSERT_EQ(config.options().size(), 3);

    const SSHClientConfig::Option x = config.options().value(u"X"_s);
    // The Option fields are, in order: name, type, candidates, help and strict.
    EXPECT_EQ(x, (SSHClientConfig::Option{u"X"_s, ValueType::integer, std::nullopt, std::nullopt, false}));
    const SSHClientConfig::Option y = config.options().value(u"Y"_s);
    EXPECT_EQ(y, (SSHClientConfig::Option{u"Y"_s, ValueType::choice, QStringList{u"yes"_s, u"no"_s}, std::nullopt, true}));
    // An empty entry is a string option without help or candidates.
    const SSHClientConfig::Option z = config.options().value(u"Z"_s);
    EXPECT_EQ(z, (SSHClientConfig::Option{u"Z"_s, ValueType::string, std::nullopt, std::nullopt, false}));
}

TEST(SSHClientConfig, readsEachEntryByTheFixedRules)
{
    struct Case
    {
        const char *what;
        QByteArray entry;
        SSHClientConfig::Option expected;
    };
    const QString help = u"Seconds between **probes**, – ü.\n"_s;
    // Entries follow fixed rules. The type must be exactly the string "integer" or "choice",
    // otherwise it is string. Help comes only from UTF-8 data; a string or invalid bytes leave it
    // unset, while empty data gives an empty text. Candidates are kept only as an array of
    // strings, and an empty array stays an empty list rather than unset. strict is true only for a
    // true element.
    const Case cases[] = {
        {"type compared case-sensitively", "<key>type</key><string>Integer</string>",
         {u"O"_s, ValueType::string, {}, {}, false}},
        {"choice", "<key>type</key><string>choice</string>", {u"O"_s, ValueType::choice, {}, {}, false}},
        {"a type that is no string", "<key>type</key><integer>1</integer>", {u"O"_s, ValueType::string, {}, {}, false}},
        {"help as UTF-8 data", "<key>help</key>" + data(help.toUtf8()), {u"O"_s, ValueType::string, {}, help, false}},
        {"help as a string", "<key>help</key><string>text</string>", {u"O"_s, ValueType::string, {}, {}, false}},
        {"help that is not UTF-8", "<key>help</key>" + data("bad \xff\xfe bytes"),
         {u"O"_s, ValueType::string, {}, {}, false}},
        {"empty help", "<key>help</key><data></data>", {u"O"_s, ValueType::string, {}, QString(), false}},
        {"candidates that are not all strings",
         "<key>type</key><string>choice</string><key>candidates</key><array><string>a</string><integer>1</integer></array>",
         {u"O"_s, ValueType::choice, {}, {}, false}},
        {"candidates that are no array", "<key>candidates</key><string>a</string>",
         {u"O"_s, ValueType::string, {}, {}, false}},
        {"empty candidates", "<key>candidates</key><array/>", {u"O"_s, ValueType::string, QStringList(), {}, false}},
        {"strict false", "<key>strict</key><false/>", {u"O"_s, ValueType::string, {}, {}, false}},
        {"strict as a string", "<key>strict</key><string>yes</string>", {u"O"_s, ValueType::string, {}, {}, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SSHClientConfig config
            = SSHClientConfig::fromPropertyLists(plist("<dict><key>O</key><dict>" + c.entry + "</dict></dict>"), {});
        ASSERT_TRUE(config.options().contains(u"O"_s));
        EXPECT_EQ(config.options().value(u"O"_s), c.expected);
    }
}

TEST(SSHClientConfig, eachListFailsOnItsOwn)
{
    struct Case
    {
        const char *what;
        std::optional<QByteArray> optionsInfo;
        std::optional<QByteArray> optionGroups;
        int options;
        QStringList groups;
        QStringList knownOptions;
    };
    const QStringList all{u"X"_s, u"Y"_s, u"Z"_s};
    // A root of the wrong shape, or any element that is not a dictionary, empties that whole list,
    // while the other list stays as read. For example, one non-dictionary entry among the options
    // drops all three options but keeps A, B and their names.
    const Case cases[] = {
        {"no lists", {}, {}, 0, {}, {}},
        {"no groups list", threeOptions, {}, 3, {}, {}},
        {"no options list", {}, twoGroups, 0, {u"A"_s, u"B"_s}, all},
        {"options list that is no property list", QByteArray("<dict>"), twoGroups, 0, {u"A"_s, u"B"_s}, all},
        {"options list with an array root", plist("<array/>"), twoGroups, 0, {u"A"_s, u"B"_s}, all},
        {"options list with one entry that is no dict",
         plist("<dict><key>X</key><dict/><key>Y</key><string>choice</string></dict>"), twoGroups, 0,
         {u"A"_s, u"B"_s}, all},
        {"groups list that is no property list", threeOptions, QByteArray("garbage"), 3, {}, {}},
        {"groups list with a dict root", threeOptions, plist("<dict/>"), 3, {}, {}},
        {"groups list with one element that is no dict", threeOptions,
         plist("<array>" + group("A", {"X"}) + "<string>B</string></array>"), 3, {}, {}},
        // A dict with a missing or mistyped key drops only its own group.
        {"groups with bad keys", threeOptions,
         plist("<array>" + group("A", {"X"}) + "<dict/>"
               + "<dict><key>name</key><integer>1</integer><key>options</key><array/></dict>"
               + "<dict><key>name</key><string>C</string><key>options</key><array><integer>1</integer></array></dict>"
               + "<dict><key>name</key><string>D</string></dict>" + group("B", {"Z"}) + "</array>"),
         3, {u"A"_s, u"B"_s}, {u"X"_s, u"Z"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SSHClientConfig config = SSHClientConfig::fromPropertyLists(c.optionsInfo, c.optionGroups);
        EXPECT_EQ(config.options().size(), c.options);
        EXPECT_EQ(names(config.groups()), c.groups);
        EXPECT_EQ(config.knownOptions(), c.knownOptions);
    }
}

TEST(SSHClientConfig, namesListedTwiceOrUnknownStayInTheGroups)
{
    // X stands in two groups and Unknown has no entry in the options list. Neither is dropped or
    // merged, so knownOptions lists X twice.
    const QByteArray groups = plist("<array>" + group("A", {"X", "Unknown"}) + group("B", {"X"}) + "</array>");
    const SSHClientConfig config = SSHClientConfig::fromPropertyLists(threeOptions, groups);
    EXPECT_EQ(config.groups(), (QList<SSHClientConfig::Group>{{u"A"_s, {u"X"_s, u"Unknown"_s}}, {u"B"_s, {u"X"_s}}}));
    EXPECT_EQ(config.knownOptions(), (QStringList{u"X"_s, u"Unknown"_s, u"X"_s}));
    EXPECT_FALSE(config.options().contains(u"Unknown"_s));
    // Membership is exact and case-sensitive.
    EXPECT_TRUE(config.knownOptions().contains(u"Unknown"_s));
    EXPECT_FALSE(config.knownOptions().contains(u"unknown"_s));
}

TEST(SSHClientConfig, loadsTheListsOfAFolder)
{
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A fatal assertion inside the lambda returns only from the lambda: a failed open marks the
    // test failed, but the caller goes on.
    const auto write = [&folder](const QString &name, const QByteArray &bytes) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };

    // Without "OptionGroups.plist": options only.
    write(u"OptionsInfo.plist"_s, threeOptions);
    // load looks for the files OptionsInfo.plist and OptionGroups.plist by these exact names in
    // the given folder.
    SSHClientConfig config = SSHClientConfig::load(folder.path());
    EXPECT_EQ(config.options().size(), 3);
    EXPECT_TRUE(config.groups().isEmpty());

    write(u"OptionGroups.plist"_s, twoGroups);
    config = SSHClientConfig::load(folder.path());
    EXPECT_EQ(config.options().size(), 3);
    EXPECT_EQ(config.knownOptions(), (QStringList{u"X"_s, u"Y"_s, u"Z"_s}));

    // A list that cannot be read (here a folder in its place) counts as missing.
    ASSERT_TRUE(QFile::remove(folder.filePath(u"OptionsInfo.plist"_s)));
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"OptionsInfo.plist"_s));
    // The groups are still read, so the two lists load separately from files too.
    config = SSHClientConfig::load(folder.path());
    EXPECT_TRUE(config.options().isEmpty());
    EXPECT_EQ(config.groups().size(), 2);

    // A folder that does not exist gives an empty catalogue rather than an error.
    EXPECT_TRUE(SSHClientConfig::load(folder.filePath(u"missing"_s)).knownOptions().isEmpty());
}

TEST(SSHClientConfig, theSharedCatalogueIsBuiltOnce)
{
    // Eight threads call shared at the same time and each records the address it got.
    std::vector<const SSHClientConfig *> seen(8);
    std::vector<std::thread> threads;
    for (auto &pointer : seen)
        threads.emplace_back([&pointer] { pointer = &SSHClientConfig::shared(); });
    for (std::thread &thread : threads)
        thread.join();
    // Every thread must see the same address, so calls that overlap on first use still end up with
    // a single catalogue.
    for (const SSHClientConfig *pointer : seen)
        EXPECT_EQ(pointer, seen.front());
    EXPECT_FALSE(seen.front()->options().isEmpty());
}

TEST(SSHClientConfig, shippedCatalogueIsWholeAndConsistent)
{
    const SSHClientConfig &config = SSHClientConfig::shared();

    // Every option that other parts of the program set or read.
    for (const char *name :
         {"ExitOnForwardFailure", "ServerAliveInterval", "ServerAliveCountMax", "RemoteCommand", "ConnectTimeout",
          "CheckHostIP", "StrictHostKeyChecking", "SendEnv", "LocalCommand", "ProxyCommand", "ProxyJump",
          "CertificateFile", "IdentityFile", "Compression", "AddressFamily", "BindAddress", "ForwardAgent",
          "LogLevel", "ControlMaster", "ControlPath", "ControlPersist"}) {
        EXPECT_TRUE(config.knownOptions().contains(QLatin1String(name))) << name;
    }
    // The program's own option is no ssh option: ssh would refuse it and every tunnel would fail.
    EXPECT_FALSE(config.knownOptions().contains(u"UserNotification"_s));
    EXPECT_FALSE(config.options().contains(u"UserNotification"_s));

    // Each option stands in exactly one group and has its help; a choice has candidates, nothing else has.
    EXPECT_EQ(QSet<QString>(config.knownOptions().cbegin(), config.knownOptions().cend()).size(),
              config.knownOptions().size());
    // Together with the set check above and the contains check below, equal sizes mean that
    // knownOptions and options hold exactly the same names.
    EXPECT_EQ(config.knownOptions().size(), config.options().size());
    for (const QString &name : config.knownOptions()) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(config.options().contains(name));
        const SSHClientConfig::Option option = config.options().value(name);
        // Help that is missing, or holds only whitespace, counts as absent.
        EXPECT_FALSE(option.helpContent.value_or(QString()).trimmed().isEmpty());
        // candidateValues is present exactly for choices, and strict may be true only on a choice.
        EXPECT_EQ(option.type == ValueType::choice, option.candidateValues.has_value());
        EXPECT_TRUE(option.type == ValueType::choice || !option.strict);
    }

    // The levels of the profile's log level setting, and the values of its address family setting.
    EXPECT_EQ(config.options().value(u"LogLevel"_s).candidateValues,
              (QStringList{u"INFO"_s, u"DEBUG1"_s, u"DEBUG2"_s, u"DEBUG3"_s}));
    EXPECT_EQ(config.options().value(u"AddressFamily"_s).candidateValues,
              (QStringList{u"any"_s, u"inet"_s, u"inet6"_s}));
}

// The installed OpenSSH client must take every option of the catalogue with a valid value: a name or a candidate
// it refuses would make every tunnel that sets it fail.
TEST(SSHClientConfig, sshTakesEveryCatalogueOption)
{
    // Without an ssh executable on the search path the test is skipped rather than failed.
    const QString ssh = QStandardPaths::findExecutable(u"ssh"_s);
    if (ssh.isEmpty())
        GTEST_SKIP() << "no ssh client installed";

    const SSHClientConfig &config = SSHClientConfig::shared();
    ASSERT_FALSE(config.options().isEmpty());
    // Each option runs through ssh once per sample value, each time as a separate process.
    for (const SSHClientConfig::Option &option : config.options()) {
        const QStringList samples = samplesOf(option);
        EXPECT_FALSE(samples.isEmpty()) << "no sample value for " << option.name.toStdString();
        for (const QString &value : samples) {
            // The argument has the Name=value form that -o takes.
            const QString argument = option.name + u'=' + value;
            SCOPED_TRACE(argument.toStdString());
            QProcess process;
            // -G prints the resulting configuration and exits without connecting; -F /dev/null keeps the user's
            // own configuration out; -NT as a tunnel runs.
            process.start(ssh, {u"-F"_s, u"/dev/null"_s, u"-G"_s, u"-NT"_s, u"-o"_s, argument, u"localhost"_s});
            ASSERT_TRUE(process.waitForStarted());
            // A run that takes longer than 30 seconds is killed and reported, and the loop moves
            // on to the next value.
            if (!process.waitForFinished(30000)) {
                process.kill();
                // Waiting after the kill lets the process end before this loop step goes on.
                process.waitForFinished();
                ADD_FAILURE() << "ssh -G did not finish";
                continue;
            }
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process.exitCode(), 0);
            // ssh also warns, and still exits 0, about options it knows but does not support or has deprecated;
            // only the debug lines that the levels of "LogLevel" ask for may stand there.
            QStringList complaints = QString::fromLocal8Bit(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
            // Lines starting with "debug" are removed. Anything left is then shown in the failure
            // message, because the joined text is compared with an empty string.
            complaints.removeIf([](const QString &line) { return line.startsWith(u"debug"); });
            EXPECT_EQ(complaints.join(u'\n').toStdString(), std::string());
        }
    }
}
