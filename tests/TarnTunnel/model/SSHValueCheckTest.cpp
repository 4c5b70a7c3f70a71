/*
 * Checks that the value checks for ports, forwarding ports and numeric ssh options refuse exactly
 * what the installed ssh client refuses. Each ValueCase goes two ways. check() dispatches on its
 * kind to the matching check, and sshArguments() turns it into the command-line arguments that are
 * handed to ssh -G. Both results must equal the case's accepted flag. Two further tests tie the
 * option check to the client-config catalogue and show the problems listed for a stored profile,
 * in their order.
 */
#include "TarnTunnel/model/ProfileJSON.h"
#include "TarnTunnel/model/SSHClientConfig.h"
#include "TarnTunnel/model/SSHValueCheck.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

// One value as the checks take it and as ssh is handed it; `accepted` is what both must say.
struct ValueCase
{
    // Also names the test instance through the instantiation lambdas, so it must be a valid gtest
    // parameter name: letters, digits and underscores only.
    const char *label;
    // Picks which of the other fields a case uses: number for port, forwardingValues for
    // forwarding, the option name and value for option; the rest keep their defaults.
    enum Kind { port, forwarding, option } kind;
    // A double, so that a fraction such as 22.5 or a value past any integer type such as 1e20 can
    // be handed to the check.
    double number = 0;                // the port
    ForwardingValues forwardingValues{};
    const char *optionName = "";
    const char *optionValue = "";
    // True when the check must find no problem and ssh -G must exit normally with code 0.
    bool accepted = true;
};

// Found by gtest through argument-dependent lookup, so a failing instance prints its label rather
// than the struct's raw bytes.
void PrintTo(const ValueCase &c, std::ostream *os)
{
    *os << c.label;
}

// The three helpers fill the aggregate in field order, leaving the fields of the other kinds
// empty.
ValueCase portCase(const char *label, double port, bool accepted)
{
    return {label, ValueCase::port, port, {}, "", "", accepted};
}

ValueCase forwardingCase(const char *label, ForwardingValues values, bool accepted)
{
    return {label, ValueCase::forwarding, 0, std::move(values), "", "", accepted};
}

ValueCase optionCase(const char *label, const char *name, const char *value, bool accepted)
{
    return {label, ValueCase::option, 0, {}, name, value, accepted};
}

// An empty result means accepted; a present one is the problem text meant for the user.
std::optional<QString> check(const ValueCase &c)
{
    switch (c.kind) {
    case ValueCase::port: return checkProfilePort(c.number);
    case ValueCase::forwarding: return checkForwardingPorts(c.forwardingValues);
    case ValueCase::option: break;
    }
    // Reached only for option cases, since the other two kinds return inside the switch.
    return checkOptionValue(QString::fromUtf8(c.optionName), QString::fromUtf8(c.optionValue));
}

// One side of a forwarding as the tunnel's arguments write it: a socket path alone, else [address:]port.
QString endpoint(const QString &address, double port)
{
    // A socket path stands for the whole side, so no port is written with it; that is why the
    // socket cases may carry port 0.
    if (isSocketPath(address))
        return address;
    // Without an address the side is the port alone: an empty bind address with port 8080 gives
    // just numberText(8080), no colon.
    return (address.isEmpty() ? QString() : address + u':') + numberText(port);
}

// The arguments that hand the value to ssh, as a tunnel hands it.
QStringList sshArguments(const ValueCase &c)
{
    switch (c.kind) {
    case ValueCase::port:
        return {QStringLiteral("-p"), numberText(c.number)};
    case ValueCase::forwarding: {
        const ForwardingValues &f = c.forwardingValues;
        QString argument = endpoint(f.bindAddress, f.bindPort);
        // A dynamic forwarding never gets a target side, and a remote one with neither target
        // address nor target port is written as its bind side alone. So remote(8080, {}, 0) gives
        // one endpoint, while local({}, 8080, host, 80) gives the bind port, a colon, then
        // db.internal, a colon and the target port.
        const bool noTarget = f.type == ForwardingType::dynamic
                              || (f.type == ForwardingType::remote && f.targetAddress.isEmpty() && f.targetPort == 0);
        if (!noTarget)
            argument += u':' + endpoint(f.targetAddress, f.targetPort);
        // sshFlag picks the flag from the forwarding type; the joined endpoints follow as one
        // separate argument.
        return {sshFlag(f.type), argument};
    }
    case ValueCase::option:
        break;
    }
    // An option goes as -o Name=value with the value unquoted, so the empty-value case reaches ssh
    // as "ConnectTimeout=".
    return {QStringLiteral("-o"), QString::fromUtf8(c.optionName) + u'=' + QString::fromUtf8(c.optionValue)};
}

// An empty fixture; the three instantiations below feed it the port, forwarding and option cases.
class SSHValues : public ::testing::TestWithParam<ValueCase>
{
};

// The check and the installed ssh client agree on every value; a refusal names the value.
TEST_P(SSHValues, AreRefusedExactlyWhereSshRefusesThem)
{
    const ValueCase &c = GetParam();
    const std::optional<QString> problem = check(c);
    // The problem text is streamed on failure, so a wrong refusal shows its message.
    EXPECT_EQ(!problem, c.accepted) << problem.value_or(QString()).toStdString();
    if (problem) {
        // The text the message must contain: an option value inside curly quotes, a port as
        // numberText writes it, and for a forwarding an empty text, which any message contains, so
        // only options and ports have their value looked for.
        const QString value = c.kind == ValueCase::option ? u"“" + QString::fromUtf8(c.optionValue) + u"”"
                              : c.kind == ValueCase::port ? numberText(c.number)
                                                          : QString();
        EXPECT_TRUE(problem->contains(value)) << problem->toStdString();
    }

    // Without ssh on PATH the check half has already run; only the comparison with the client is
    // skipped.
    const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
    if (ssh.isEmpty())
        GTEST_SKIP() << "no ssh client installed";
    QProcess process;
    // -G prints the configuration the arguments give and exits without connecting; -F /dev/null keeps the user's
    // own configuration out.
    process.start(ssh, QStringList{QStringLiteral("-G"), QStringLiteral("-F"), QStringLiteral("/dev/null")}
                           + sshArguments(c) + QStringList{QStringLiteral("--"), QStringLiteral("example.org")});
    ASSERT_TRUE(process.waitForStarted());
    // Thirty seconds; on a hang the process is killed and waited for, so QProcess is not destroyed
    // while it still runs.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        FAIL() << "ssh -G did not finish";
    }
    // A crash or any nonzero exit counts as a refusal; on a mismatch the arguments and ssh's error
    // output are printed.
    EXPECT_EQ(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, c.accepted)
        << sshArguments(c).join(u' ').toStdString() << ": " << process.readAllStandardError().toStdString();
}

// These builders fill ForwardingValues in its field order: type, bind address, bind port, target
// address, target port.
ForwardingValues local(const QString &bindAddress, double bindPort, const QString &targetAddress, double targetPort)
{
    return {ForwardingType::local, bindAddress, bindPort, targetAddress, targetPort};
}

// The bind address comes last and defaults to empty, since most remote cases bind without one.
ForwardingValues remote(double bindPort, const QString &targetAddress, double targetPort,
                        const QString &bindAddress = {})
{
    return {ForwardingType::remote, bindAddress, bindPort, targetAddress, targetPort};
}

// Takes no addresses; the target port matters only for DynamicTargetIsNotHandedOn, where -1 must
// pass because sshArguments never writes it.
ForwardingValues dynamic(double bindPort, double targetPort = 0)
{
    return {ForwardingType::dynamic, {}, bindPort, {}, targetPort};
}

const QString host = QStringLiteral("db.internal");
// Only ever written into arguments; the test does not create it.
const QString socket = QStringLiteral("/tmp/tarn-check.sock");

INSTANTIATE_TEST_SUITE_P(
    Ports, SSHValues,
    ::testing::Values(portCase("Lowest", 1, true), portCase("Highest", 65535, true), portCase("Zero", 0, false),
                      portCase("PastTheTop", 65536, false), portCase("Seventy000", 70000, false),
                      portCase("Negative", -1, false), portCase("Fraction", 22.5, false),
                      portCase("Huge", 1e20, false)),
    [](const auto &info) { return std::string(info.param.label); });

// A socket path on either side makes a port of 0 acceptable, and a remote bind port of 0 is
// accepted because the server picks the port; a dynamic bind port of 0 is refused.
INSTANTIATE_TEST_SUITE_P(
    Forwardings, SSHValues,
    ::testing::Values(
        forwardingCase("LocalHighest", local({}, 65535, host, 65535), true),
        forwardingCase("LocalBindZero", local({}, 0, host, 80), false),
        forwardingCase("LocalBind70000", local(QStringLiteral("127.0.0.1"), 70000, host, 80), false),
        forwardingCase("LocalTargetZero", local({}, 8080, host, 0), false),
        forwardingCase("LocalTargetNegative", local({}, 8080, host, -1), false),
        forwardingCase("LocalTargetPastTheTop", local({}, 8080, host, 65536), false),
        forwardingCase("LocalBindSocketHasNoPort", local(socket, 0, host, 80), true),
        forwardingCase("LocalTargetSocketHasNoPort", local({}, 8080, socket, 0), true),
        forwardingCase("RemoteBindZeroLetsTheServerChoose", remote(0, host, 22), true),
        forwardingCase("RemoteBind70000", remote(70000, host, 22), false),
        forwardingCase("RemoteTargetNegative", remote(8080, host, -1), false),
        forwardingCase("RemoteWithoutTargetIsASocksProxy", remote(8080, {}, 0), true),
        forwardingCase("RemoteBindSocketHasNoPort", remote(0, host, 22, socket), true),
        forwardingCase("DynamicBindZero", dynamic(0), false),
        forwardingCase("DynamicBindPastTheTop", dynamic(65536), false),
        forwardingCase("DynamicTargetIsNotHandedOn", dynamic(1080, -1), true)),
    [](const auto &info) { return std::string(info.param.label); });

// Times are limited to 2147483647 seconds in total: 35791395m is 35791395 × 60 = 2147483700
// seconds, 53 past it, so it is refused though its number is small. Counts allow a leading plus,
// attempts start at 1, and exponent or hex forms are refused.
INSTANTIATE_TEST_SUITE_P(
    Options, SSHValues,
    ::testing::Values(optionCase("TimeInSeconds", "ConnectTimeout", "30", true),
                      optionCase("TimeWithUnits", "ConnectTimeout", "1h30m", true),
                      optionCase("TimeUnitsInAnyCase", "ConnectTimeout", "1W2D", true),
                      optionCase("TimeNone", "ConnectTimeout", "none", true),
                      optionCase("TimeLargest", "ConnectTimeout", "2147483647", true),
                      optionCase("TimePastTheTop", "ConnectTimeout", "2147483648", false),
                      optionCase("TimePastTheTopInUnits", "ConnectTimeout", "35791395m", false),
                      optionCase("TimeWithExponent", "ConnectTimeout", "1e+20", false),
                      optionCase("TimeNegative", "ConnectTimeout", "-1", false),
                      optionCase("TimeUnknownUnit", "ConnectTimeout", "5x", false),
                      optionCase("TimeEmpty", "ConnectTimeout", "", false),
                      optionCase("KeepAliveZero", "ServerAliveInterval", "0", true),
                      optionCase("KeepAliveFraction", "ServerAliveInterval", "1.5", false),
                      optionCase("X11TimeoutInMinutes", "ForwardX11Timeout", "20m", true),
                      optionCase("X11TimeoutText", "ForwardX11Timeout", "soon", false),
                      optionCase("AttemptsZero", "ConnectionAttempts", "0", false),
                      optionCase("AttemptsOne", "ConnectionAttempts", "1", true),
                      optionCase("AttemptsWithUnit", "ConnectionAttempts", "3s", false),
                      optionCase("CountZero", "ServerAliveCountMax", "0", true),
                      optionCase("CountNegative", "ServerAliveCountMax", "-1", false),
                      optionCase("CountFraction", "ServerAliveCountMax", "3.5", false),
                      optionCase("CountSigned", "ServerAliveCountMax", "+3", true),
                      optionCase("PromptsPastTheTop", "NumberOfPasswordPrompts", "2147483648", false),
                      optionCase("PromptsFarPastTheTop", "NumberOfPasswordPrompts", "99999999999999999999999", false),
                      optionCase("RsaSize", "RequiredRSASize", "4096", true),
                      optionCase("DotsHex", "CanonicalizeMaxDots", "0x10", false)),
    [](const auto &info) { return std::string(info.param.label); });

// A numeric option added to the catalogue gets its range here too, or every value of it would pass unchecked.
TEST(SSHValueCheck, EveryWholeNumberOptionOfTheCatalogueIsChecked)
{
    // With an empty catalogue the loop would check nothing and pass, hence the assertion.
    const auto &options = SSHClientConfig::shared().options();
    ASSERT_FALSE(options.isEmpty());
    for (const SSHClientConfig::Option &option : options) {
        if (option.type == SSHClientConfig::ValueType::integer) {
            // Getting a problem back for "many" shows that the option has a numeric rule; an
            // integer option without one returns none and fails here under its own name.
            EXPECT_TRUE(checkOptionValue(option.name, QStringLiteral("many"))) << option.name.toStdString();
        }
    }
    // The other side: an option that is not numeric gets no numeric rule, so the same text passes.
    EXPECT_FALSE(checkOptionValue(QStringLiteral("Compression"), QStringLiteral("many"))) << "not a numeric option";
}

class SSHValueCheckOfProfiles : public tarn::testing::ProfileStoreTest
{
};

// The problems come as full sentences, the port's before the options', and the options' in the
// order they were set.
TEST_F(SSHValueCheckOfProfiles, ListsEveryProblemOfAStoredProfile)
{
    Profile *profile = addProfile(QStringLiteral("p"));
    Forwarding *sound = addForwarding(profile, 0);
    sound->setBindPort(8080);
    sound->setTargetAddress(host);
    sound->setTargetPort(80);
    // Added at index 1 and reported as "Forwarding 2", so the numbering in the messages is
    // one-based.
    Forwarding *unbound = addForwarding(profile, 1);
    unbound->setType(ForwardingType::dynamic);
    // Saved first, so the problems listed are those of the stored profile.
    view().save();
    // The dynamic forwarding still has bind port 0, which its rule refuses; the first forwarding,
    // 8080 to db.internal:80, passes.
    EXPECT_EQ(profileValueProblems(*profile),
              QStringList{QStringLiteral("Forwarding 2: The bind port of a dynamic forwarding must be a whole number "
                                         "from 1 to 65535, not 0.")});

    unbound->setBindPort(1080);
    EXPECT_TRUE(profileValueProblems(*profile).isEmpty()) << "a new profile's own options pass";

    // 70000 is past 65535; 1e+20 is refused for its exponent, and 0 attempts because attempts
    // start at 1.
    profile->setPort(70000);
    profile->setSafeOptions({{QStringLiteral("ConnectTimeout"), QStringLiteral("1e+20")},
                             {QStringLiteral("ConnectionAttempts"), QStringLiteral("0")}});
    EXPECT_EQ(profileValueProblems(*profile),
              QStringList({QStringLiteral("The port must be a whole number from 1 to 65535, not 70000."),
                           QStringLiteral("ConnectTimeout must be a number of seconds up to 2147483647, optionally "
                                          "with units (30s, 5m, 1h30m), or none; not “1e+20”."),
                           QStringLiteral("ConnectionAttempts must be a whole number from 1 to 2147483647, not “0”.")}));
}

} // namespace
