/*
 * Turns a profile into ssh's argument list and the command shown for it. ParameterBuilder appends
 * each word raw to xpcParams and, when shown, shell-quoted to commandParams; SSHParameterBuilder
 * adds the tty flag, agent, bind, forwarding and destination words. sshParameters calls the
 * appenders in a fixed order that ends with "--" and the destination. SSHParameterSettings keeps
 * the known options and custom config path in a mutex-guarded cache that is cleared when the
 * preferences' config path changes, so the next current() reads afresh.
 */
#include "TarnTunnel/session/ParameterBuilder.h"

#include "Misc/ShellString.h"
#include "TarnTunnel/model/SSHClientConfig.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/ForwardingEndpoint.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace tarn {

namespace {

// These options hold commands, so their values go to ssh as written, without option quoting.
const QStringList rawOptions = {QStringLiteral("LocalCommand"), QStringLiteral("ProxyCommand"),
                                QStringLiteral("RemoteCommand")};

bool isPresent(const QString &text)
{
    // Only a null string is absent: an empty one counts as present, so presentOrNone keeps it.
    return !text.isNull();
}

std::optional<QString> presentOrNone(const QString &text)
{
    return isPresent(text) ? std::optional<QString>(text) : std::nullopt;
}

} // namespace

QString sshOptionQuoted(const QString &value)
{
    const auto special = [](QChar c) { return shellSpecialCharacters().contains(c.unicode()); };
    // A value without special characters is used as is; otherwise it is double-quoted with each
    // quote and backslash escaped, e.g. a\b"c becomes "a\\b\"c".
    if (std::none_of(value.cbegin(), value.cend(), special))
        return value;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : value) {
        if (c == u'"' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

void ParameterBuilder::appendParam(const QString &word, bool show)
{
    // xpcParams always gets the raw word; only shown words reach the displayed command.
    xpcParams.append(word);
    if (show)
        commandParams.append(shellQuotedForDisplay(word));
}

void ParameterBuilder::appendOption(const QString &name, const QString &value, bool raw, bool show)
{
    appendParam(QStringLiteral("-o"), show);
    // The option goes to ssh as one word, e.g. "-o" then "Port=2222".
    appendParam(name + u'=' + (raw ? value : sshOptionQuoted(value)), show);
}

void ParameterBuilder::appendCompression(bool on)
{
    if (on)
        appendParam(QStringLiteral("-C"), true);
}

void ParameterBuilder::appendAddressFamily(AddressFamilyType family)
{
    switch (family) {
    case AddressFamilyType::inet: appendParam(QStringLiteral("-4"), true); break;
    case AddressFamilyType::inet6: appendParam(QStringLiteral("-6"), true); break;
    case AddressFamilyType::any: break;
    }
}

void ParameterBuilder::appendConfigFile(const QString &path)
{
    // The config file is passed to ssh but left out of the displayed command.
    appendParam(QStringLiteral("-F"), false);
    appendParam(path, false);
}

void ParameterBuilder::appendFlag(const QString &flag, const QString &value)
{
    appendParam(flag, true);
    appendParam(value, true);
}

void ParameterBuilder::appendIdentityFile(const QString &path)
{
    appendFlag(QStringLiteral("-i"), path);
}

void ParameterBuilder::appendProxyJump(const QString &jump)
{
    appendFlag(QStringLiteral("-J"), jump);
}

void ParameterBuilder::appendLogLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::info: break;
    case LogLevel::debug1: appendParam(QStringLiteral("-v"), true); break;
    case LogLevel::debug2: appendParam(QStringLiteral("-vv"), true); break;
    case LogLevel::debug3: appendParam(QStringLiteral("-vvv"), true); break;
    }
}

void ParameterBuilder::appendCustomOption(const QString &name, const QString &value)
{
    // Options already set through their own appenders are skipped so ssh is not given them twice.
    if (skipQuickOptions.contains(name))
        return;
    appendOption(name, value, rawOptions.contains(name), true);
}

SSHParameterBuilder::SSHParameterBuilder(bool hasRemoteCommand)
{
    skipQuickOptions = {QStringLiteral("AddressFamily"), QStringLiteral("ForwardAgent"),
                        QStringLiteral("BindAddress"),   QStringLiteral("Compression"),
                        QStringLiteral("IdentityFile"),  QStringLiteral("ProxyJump"),
                        QStringLiteral("LogLevel")};
    // -tt forces a terminal for a remote command; -NT runs no command and allocates no terminal.
    appendParam(hasRemoteCommand ? QStringLiteral("-tt") : QStringLiteral("-NT"), false);
}

void SSHParameterBuilder::appendForwardAgent(bool on)
{
    if (on)
        appendParam(QStringLiteral("-A"), true);
}

void SSHParameterBuilder::appendBindAddress(const QString &address)
{
    appendFlag(QStringLiteral("-b"), address);
}

void SSHParameterBuilder::appendForwarding(ForwardingType type, const std::optional<QString> &bindAddress,
                                           qint32 bindPort, const std::optional<QString> &targetAddress,
                                           qint32 targetPort)
{
    QString forwarding = forwardingEndpoint(bindAddress, bindPort);
    const bool noTarget = (!targetAddress || targetAddress->isEmpty()) && targetPort == 0;
    // Local forwardings always carry a target, remote ones only when some target address or port
    // is set, other types never.
    const bool withTarget = type == ForwardingType::local || (type == ForwardingType::remote && !noTarget);
    if (withTarget)
        forwarding += u':' + forwardingEndpoint(targetAddress, targetPort);
    appendFlag(sshFlag(type), forwarding);
}

void SSHParameterBuilder::appendDestination(const std::optional<QString> &address, qint32 port,
                                            const std::optional<QString> &user)
{
    // Port 22, zero or a negative port gives no -p; 2222 gives "-p" "2222".
    if (port != 22 && port > 0)
        appendFlag(QStringLiteral("-p"), QString::number(port));
    if (!address)
        return;
    // "--" ends ssh's option parsing, so a destination beginning with a dash is not read as an
    // option.
    appendParam(QStringLiteral("--"), true);
    // E.g. user "u" and address "h" give "u@h"; with no user the address alone.
    appendParam(user ? *user + u'@' + *address : *address, true);
}

namespace {

struct KeptSettings
{
    std::mutex mutex;
    std::optional<SSHParameterSettings> settings;
};

KeptSettings &keptSettings()
{
    static KeptSettings kept;
    return kept;
}

} // namespace

SSHParameterSettings SSHParameterSettings::current()
{
    KeptSettings &kept = keptSettings();
    {
        const std::lock_guard lock(kept.mutex);
        if (kept.settings)
            return *kept.settings;
    }
    // reload takes the same mutex itself, so it is called only after the lock above is released.
    return reload();
}

SSHParameterSettings SSHParameterSettings::reload()
{
    // Connected once, on the first reload; any later config path change clears the cache.
    [[maybe_unused]] static const QMetaObject::Connection followed =
        QObject::connect(&TarnPreferences::shared(), &TarnPreferences::customConfigFilePathChanged, [] {
            KeptSettings &kept = keptSettings();
            const std::lock_guard lock(kept.mutex);
            kept.settings.reset();
        });
    // Read outside the lock, so two threads may both read; the last one stored is kept.
    SSHParameterSettings read{SSHClientConfig::shared().knownOptions(), TarnPreferences::shared().customConfigFilePath()};
    KeptSettings &kept = keptSettings();
    const std::lock_guard lock(kept.mutex);
    kept.settings = read;
    return read;
}

SSHParameters sshParameters(Profile &profile, const SSHParameterSettings &settings)
{
    const std::optional<QString> remoteCommand = profile.remoteCommand();
    // An empty remote command counts as none and gives -NT.
    SSHParameterBuilder builder(remoteCommand && !remoteCommand->isEmpty());
    builder.appendAddressFamily(profile.addressFamilyType());
    builder.appendForwardAgent(profile.forwardAgent());
    if (const auto bindAddress = profile.bindAddress())
        builder.appendBindAddress(*bindAddress);
    builder.appendCompression(profile.compression());
    if (!settings.customConfigFilePath.isEmpty())
        builder.appendConfigFile(tildeExpanded(settings.customConfigFilePath));

    // A key name that is no plain file name has no file, and counts as no key.
    if (const QUrl key = profile.privateKeyURL(); !key.isEmpty())
        builder.appendIdentityFile(key.toLocalFile());
    else if (const auto identityFile = profile.identityFile())
        builder.appendIdentityFile(*identityFile);

    if (const auto jump = profile.proxyJump())
        builder.appendProxyJump(*jump);
    builder.appendLogLevel(profile.logLevel());

    for (const Forwarding *forwarding : profile.sortedForwardings(true)) {
        // A forwarding whose type maps to nothing is treated as a local one.
        builder.appendForwarding(forwardingType(forwarding->type()).value_or(ForwardingType::local),
                                 presentOrNone(forwarding->bindAddress()), forwarding->bindPort(),
                                 presentOrNone(forwarding->targetAddress()), forwarding->targetPort());
    }

    const TextDictionary options = profile.safeOptions();
    bool connectTimeoutSet = false;
    for (auto option = options.constBegin(); option != options.constEnd(); ++option) {
        // Options the client configuration does not know are left out.
        if (settings.knownOptions.contains(option.key())) {
            builder.appendCustomOption(option.key(), option.value());
            connectTimeoutSet = connectTimeoutSet
                                || option.key().compare(QLatin1String(connectTimeoutOption), Qt::CaseInsensitive) == 0;
        }
    }
    // The wrapper adds the bound to the arguments only where ssh's configuration sets none, so that the user's
    // value there wins; the command shows what the last run was given.
    if (!connectTimeoutSet && settings.showsDefaultConnectTimeout) {
        // Added to the shown command only: ssh itself is not given this option here.
        builder.commandParams << QStringLiteral("-o")
                              << QLatin1String(connectTimeoutOption) + u'=' + QString::number(defaultConnectTimeoutSeconds);
    }

    // Placed after the custom options and quoted like any other option value.
    if (const QUrl certificate = profile.certificateURL(); !certificate.isEmpty())
        builder.appendOption(QStringLiteral("CertificateFile"), certificate.toLocalFile(), false, true);

    builder.appendDestination(presentOrNone(profile.address()), profile.port(), presentOrNone(profile.user()));
    return {builder.xpcParams, builder.equivalentCommand()};
}

} // namespace tarn
