// The ssh options of a profile and what is derived from its stored values: the identity files, the log file, the
// ordered forwardings and tags.

#include "Misc/ShellString.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/Tag.h"

#include <QDir>

#include <array>

namespace tarn {

using ostore::SortDescriptor;

namespace {

// Keys of the options dictionary, written as ssh configuration keywords; a renamed key would leave
// options already stored under the old one unread.
const QString kAddressFamily = QStringLiteral("AddressFamily");
const QString kBindAddress = QStringLiteral("BindAddress");
const QString kCompression = QStringLiteral("Compression");
const QString kUserNotification = QStringLiteral("UserNotification");
const QString kIdentityFile = QStringLiteral("IdentityFile");
const QString kForwardAgent = QStringLiteral("ForwardAgent");
const QString kProxyJump = QStringLiteral("ProxyJump");
const QString kRemoteCommand = QStringLiteral("RemoteCommand");
const QString kLogLevel = QStringLiteral("LogLevel");

// Boolean options are stored as these two texts, and the readers below treat anything but exactly
// "yes", a missing option included, as off.
const QString kYes = QStringLiteral("yes");
const QString kNo = QStringLiteral("no");

// Position i stands for AddressFamilyType(i): the getter turns a matching index into the enum and
// the setter an enum into an index, so this order must follow the enum's.
const std::array<QString, 3> addressFamilies{QStringLiteral("inet"), QStringLiteral("inet6"), QStringLiteral("any")};
// Position i stands for LogLevel(i), in the same way as the address families above.
const std::array<QString, 4> logLevels{QStringLiteral("INFO"), QStringLiteral("DEBUG1"), QStringLiteral("DEBUG2"),
                                       QStringLiteral("DEBUG3")};

QString yesNo(bool on)
{
    return on ? kYes : kNo;
}

} // namespace

// Reading through settledDictionary may store the dictionary back first, so this read can change
// the object; optionsRead reads without writing.
TextDictionary Profile::safeOptions()
{
    return stored::settledDictionary(*this, key::options);
}

void Profile::setSafeOptions(const TextDictionary &options)
{
    // Replaces the whole dictionary; entries left out of `options` are gone after this.
    setValue(key::options, stored::dictionaryValue(options));
}

TextDictionary Profile::optionsRead() const
{
    return stored::textDictionary(value(key::options));
}

std::optional<QString> Profile::option(const QString &key) const
{
    return stored::entry(optionsRead(), key);
}

// Read, change, write back: no value removes the key rather than storing an empty text, so
// setOption(kProxyJump, std::nullopt) drops ProxyJump altogether.
void Profile::setOption(const QString &key, const std::optional<QString> &value)
{
    TextDictionary options = safeOptions();
    if (value)
        options.insert(key, *value);
    else
        options.remove(key);
    setSafeOptions(options);
}

std::optional<QString> Profile::addressFamily() const
{
    // A missing option falls back to the text at the any position, so the result always holds a
    // value though its type allows none.
    return option(kAddressFamily).value_or(addressFamilies[int(AddressFamilyType::any)]);
}

void Profile::setAddressFamily(const std::optional<QString> &family)
{
    // No value leaves the stored family as it is, unlike setOption, which would remove it.
    if (!family)
        return;
    // "ipv4" and "ipv6" in any case become "inet" and "inet6"; any other text is stored as given,
    // so "INET" is kept and later reads as any in addressFamilyType, whose comparison is exact.
    if (family->compare(u"ipv4", Qt::CaseInsensitive) == 0)
        setOption(kAddressFamily, addressFamilies[int(AddressFamilyType::inet)]);
    else if (family->compare(u"ipv6", Qt::CaseInsensitive) == 0)
        setOption(kAddressFamily, addressFamilies[int(AddressFamilyType::inet6)]);
    else
        setOption(kAddressFamily, *family);
}

AddressFamilyType Profile::addressFamilyType() const
{
    const auto stored = option(kAddressFamily);
    // The `stored` test in the condition sends a missing option straight to any.
    for (size_t i = 0; stored && i < addressFamilies.size(); ++i) {
        if (*stored == addressFamilies[i])
            return AddressFamilyType(i);
    }
    return AddressFamilyType::any;
}

void Profile::setAddressFamilyType(AddressFamilyType type)
{
    const auto index = size_t(type);
    // An enum value past the array falls back to any, keeping the index in bounds.
    setOption(kAddressFamily, addressFamilies[index < addressFamilies.size() ? index : size_t(AddressFamilyType::any)]);
}

std::optional<QString> Profile::bindAddress() const
{
    return option(kBindAddress);
}

void Profile::setBindAddress(const std::optional<QString> &address)
{
    setOption(kBindAddress, address);
}

std::optional<QString> Profile::identityFile() const
{
    return option(kIdentityFile);
}

void Profile::setIdentityFile(const std::optional<QString> &file)
{
    setOption(kIdentityFile, file);
}

std::optional<QString> Profile::proxyJump() const
{
    return option(kProxyJump);
}

void Profile::setProxyJump(const std::optional<QString> &jump)
{
    setOption(kProxyJump, jump);
}

std::optional<QString> Profile::remoteCommand() const
{
    return option(kRemoteCommand);
}

void Profile::setRemoteCommand(const std::optional<QString> &command)
{
    setOption(kRemoteCommand, command);
}

bool Profile::compression() const
{
    // An empty optional never equals a QString, so a missing option reads false.
    return option(kCompression) == kYes;
}

void Profile::setCompression(bool on)
{
    // Off is stored as an explicit "no", not by removing the option.
    setOption(kCompression, yesNo(on));
}

bool Profile::userNotification() const
{
    return option(kUserNotification) == kYes;
}

void Profile::setUserNotification(bool on)
{
    setOption(kUserNotification, yesNo(on));
}

bool Profile::forwardAgent() const
{
    return option(kForwardAgent) == kYes;
}

void Profile::setForwardAgent(bool on)
{
    setOption(kForwardAgent, yesNo(on));
}

LogLevel Profile::logLevel() const
{
    const auto stored = option(kLogLevel);
    // The same exact, case-sensitive match as for address families; a missing or unknown text
    // reads as info.
    for (size_t i = 0; stored && i < logLevels.size(); ++i) {
        if (*stored == logLevels[i])
            return LogLevel(i);
    }
    return LogLevel::info;
}

void Profile::setLogLevel(LogLevel level)
{
    const auto index = size_t(level);
    // A level past the array stores INFO.
    setOption(kLogLevel, logLevels[index < logLevels.size() ? index : size_t(LogLevel::info)]);
}

QString Profile::logLevelLabel() const
{
    // The first letter stays and the rest is lowercased: "DEBUG2" gives "Debug2", "INFO" gives
    // "Info".
    const QString &text = logLevels[size_t(logLevel())];
    return text.left(1) + text.mid(1).toLower();
}

void Profile::setLogLevelLabel(const QString &label)
{
    // The inverse of the label: "Debug2" uppercased is "DEBUG2". An unknown label sets INFO rather
    // than leaving the level unchanged.
    const QString wanted = label.toUpper();
    for (size_t i = 0; i < logLevels.size(); ++i) {
        if (wanted == logLevels[i]) {
            setLogLevel(LogLevel(i));
            return;
        }
    }
    setLogLevel(LogLevel::info);
}

QUrl Profile::privateKeyURL() const
{
    const QString name = privateKeyName();
    // Only a null name gives an empty QUrl; an empty but non-null name still goes to the
    // container.
    return name.isNull() ? QUrl()
                         : AppGroupContainer::shared().identityFileURL(AppGroupContainer::IdentityKind::privateKey, name);
}

QUrl Profile::certificateURL() const
{
    const QString name = certificateName();
    return name.isNull() ? QUrl()
                         : AppGroupContainer::shared().identityFileURL(AppGroupContainer::IdentityKind::certificate, name);
}

QString Profile::currentLogFilePath() const
{
    const QString path = logFilePath();
    // A log path stored on the profile wins; otherwise the path is derived from the name.
    if (!path.isNull())
        return path;
    const QString name = stored::text(*this, key::name);
    // Cleaned, so that the prefix test below compares both paths in one form.
    const QString folder = QDir::cleanPath(AppGroupContainer::shared().tunnelLogsDirectoryURL().toLocalFile());
    const QString stem = name.isNull() ? QStringLiteral("No Name") : name;
    // A "/" in the name leads into a subfolder of the log folder, but a name from outside (an import, another
    // machine) never leads out of it: then its slashes are taken as part of the file name.
    QString file = QDir::cleanPath(folder + u'/' + stem + u".log");
    // For the name "../x" the cleaned path leaves the folder, so the file becomes
    // "<folder>/.._x.log".
    if (!file.startsWith(folder + u'/'))
        file = folder + u'/' + QString(stem).replace(u'/', u'_') + u".log";
    return tildeAbbreviated(file);
}

std::vector<Forwarding *> Profile::sortedForwardings(bool enabledOnly) const
{
    std::vector<ostore::ManagedObject *> objects;
    for (auto *forwarding : forwardings()) {
        // With enabledOnly false every forwarding is kept.
        if (!enabledOnly || forwarding->enabled())
            objects.push_back(forwarding);
    }
    // Sorted by priority alone; forwardings of equal priority get no second key.
    ostore::sortObjects(objects, {{key::priority, true, SortDescriptor::Comparison::Plain}});
    return objectsOf<Forwarding>(objects);
}

std::vector<Tag *> Profile::sortedTags() const
{
    // In the tag pane's order (its case-insensitive one), wherever a profile's tags are listed.
    std::vector<ostore::ManagedObject *> objects = toMany(key::tags);
    ostore::sortObjects(objects, Tag::sortDescriptors());
    return objectsOf<Tag>(objects);
}

QStringList Profile::tagNames() const
{
    QStringList names;
    for (const auto *tag : sortedTags()) {
        const QString name = tag->name();
        // Tags without a name are skipped, so the list can be shorter than sortedTags().
        if (!name.isNull())
            names.append(name);
    }
    return names;
}

} // namespace tarn
