/*
 * Finds the ssh options that would make ssh run or load a program on this computer, and keeps a
 * per-machine record of the option and value pairs the user has confirmed. localCommandOptions
 * filters a dictionary through a fixed table of such options, dropping inert values and options
 * whose gate is off. The Profile overloads first narrow the profile's stored options to those the
 * catalogue passes to ssh. LocalCommandApprovals reports which pairs are unconfirmed by reading
 * its JSON file again at each question and adding the pairs confirmed in this run. confirm adds
 * pairs to both places and rewrites the whole file, sorted.
 */
#include "TarnTunnel/model/LocalCommandApprovals.h"

#include "Misc/Dispatch/MainQueue.h"
#include "Misc/ShownText.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/SSHClientConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <iterator>

namespace tarn {

namespace {

// One entry of the table; name is the canonical spelling that results carry, whatever case the
// dictionary used.
struct ProgramOption
{
    QLatin1String name;
    // Values with which ssh runs or loads nothing.
    QStringList inertValues;
    // The yes/no option without which ssh never uses this one; empty when it is always used.
    QLatin1String gate;
};

// Built once on first call. Names are matched against it without regard to case, but inertValues
// are compared exactly, so "None" spelt with a capital is not treated as inert.
const std::array<ProgramOption, 6> &programOptions()
{
    // XAuthLocation has no inert value, so any value it has counts; "internal" is ssh's built-in
    // security key provider.
    static const std::array<ProgramOption, 6> options{{
        {QLatin1String("KnownHostsCommand"), {QStringLiteral("none")}, {}},
        {QLatin1String("LocalCommand"), {QStringLiteral("none")}, QLatin1String("PermitLocalCommand")},
        {QLatin1String("PKCS11Provider"), {QStringLiteral("none")}, {}},
        {QLatin1String("ProxyCommand"), {QStringLiteral("none")}, {}},
        {QLatin1String("SecurityKeyProvider"), {QStringLiteral("internal"), QStringLiteral("none")}, {}},
        {QLatin1String("XAuthLocation"), {}, QLatin1String("ForwardX11")},
    }};
    return options;
}

// ssh reads option names and yes/no values in any case.
bool isOff(const QString &value)
{
    // Only "no" and "false" count; any other text, including "yes" or a misspelling, leaves the
    // gate on.
    return value.compare(u"no", Qt::CaseInsensitive) == 0 || value.compare(u"false", Qt::CaseInsensitive) == 0;
}

// Every spelling of the gate that reaches ssh turns it off.
bool gateIsOff(const TextDictionary &options, QLatin1String gate)
{
    // The gate may appear under several case spellings, and one value that is not off returns
    // false at once. When no spelling is present, seen stays false, so an absent gate counts as on
    // and the gated option is reported.
    bool seen = false;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        if (it.key().compare(gate, Qt::CaseInsensitive) != 0)
            continue;
        if (!isOff(it.value()))
            return false;
        seen = true;
    }
    return seen;
}

// JSON keys of the record file, laid out as {"confirmed": [{"option": …, "value": …}]}.
const QString kConfirmed = QStringLiteral("confirmed");
const QString kOption = QStringLiteral("option");
const QString kValue = QStringLiteral("value");

} // namespace

QString displayText(const LocalCommandOption &option)
{
    return option.name + u' ' + shownText(option.value);
}

LocalCommandOptions localCommandOptions(const TextDictionary &options)
{
    LocalCommandOptions found;
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        // The name comparison ignores case, so "proxycommand" finds ProxyCommand, and the result
        // takes the table's spelling.
        const auto known = std::find_if(programOptions().begin(), programOptions().end(), [&](const ProgramOption &o) {
            return it.key().compare(o.name, Qt::CaseInsensitive) == 0;
        });
        if (known == programOptions().end() || known->inertValues.contains(it.value()))
            continue;
        if (!known->gate.isEmpty() && gateIsOff(options, known->gate))
            continue;
        // Two case spellings of one option in the dictionary both appear, each with its own value.
        found.append({known->name, it.value()});
    }
    // A stable sort keeps entries with the same canonical name in the order the dictionary gave
    // them.
    std::stable_sort(found.begin(), found.end(),
                     [](const LocalCommandOption &a, const LocalCommandOption &b) { return a.name < b.name; });
    return found;
}

LocalCommandOptions localCommandOptions(const Profile &profile, const QStringList &knownOptions)
{
    const TextDictionary stored = stored::textDictionary(profile.value(key::options));
    TextDictionary passed;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // QStringList::contains compares with case here, so only keys spelt exactly as in the
        // catalogue pass.
        if (knownOptions.contains(it.key()))
            passed.insert(it.key(), it.value());
    }
    return localCommandOptions(passed);
}

LocalCommandOptions localCommandOptions(const Profile &profile)
{
    return localCommandOptions(profile, SSHClientConfig::shared().knownOptions());
}

LocalCommandOptions changedSince(const LocalCommandOptions &options, const QList<TextDictionary> &earlier)
{
    // An option is held when any earlier dictionary has its name in any case with exactly the same
    // value. For example, {"proxycommand": "nc %h %p"} holds ProxyCommand "nc %h %p" but not "nc
    // -v %h %p".
    const auto held = [&earlier](const LocalCommandOption &option) {
        return std::any_of(earlier.begin(), earlier.end(), [&option](const TextDictionary &options) {
            for (auto it = options.cbegin(); it != options.cend(); ++it) {
                if (it.key().compare(option.name, Qt::CaseInsensitive) == 0 && it.value() == option.value)
                    return true;
            }
            return false;
        });
    };
    LocalCommandOptions changed;
    std::copy_if(options.begin(), options.end(), std::back_inserter(changed),
                 [&held](const LocalCommandOption &option) { return !held(option); });
    return changed;
}

LocalCommandApprovals &LocalCommandApprovals::shared()
{
    // Built on first call with an empty path, so filePath asks Paths at each use.
    static LocalCommandApprovals instance;
    return instance;
}

LocalCommandApprovals::LocalCommandApprovals(QString path)
    : m_path(std::move(path))
{
}

QString LocalCommandApprovals::filePath() const
{
    return m_path.isEmpty() ? Paths::localCommandApprovalsFile() : m_path;
}

bool LocalCommandApprovals::read(QSet<Key> &entries) const
{
    QFile file(filePath());
    // A missing file is an empty record rather than a failure: nothing is confirmed yet.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Anything other than a top-level object whose "confirmed" is an array makes the whole file
    // unreadable, and nothing is inserted.
    if (error.error != QJsonParseError::NoError || !document.isObject()
        || !document.object().value(kConfirmed).isArray())
        return false;
    for (const QJsonValue &entry : document.object().value(kConfirmed).toArray()) {
        const QJsonValue option = entry.toObject().value(kOption);
        const QJsonValue value = entry.toObject().value(kValue);
        // Entries without a string option and a string value are skipped one at a time; the rest
        // of the file still counts.
        if (option.isString() && value.isString())
            entries.insert({option.toString(), value.toString()});
    }
    return true;
}

bool LocalCommandApprovals::isConfirmed(const LocalCommandOption &option) const
{
    return unconfirmed(LocalCommandOptions{option}).isEmpty();
}

LocalCommandOptions LocalCommandApprovals::unconfirmed(const LocalCommandOptions &options) const
{
    if (options.isEmpty())
        return {};
    // Read at every question: the record is small, and a connect is rare.
    QSet<Key> entries = m_confirmedNow;
    if (!read(entries))
        qWarning("The record of confirmed commands %s cannot be read; nothing in it counts as confirmed",
                 qUtf8Printable(filePath()));
    LocalCommandOptions open;
    for (const LocalCommandOption &option : options) {
        // The lookup is exact: the name in the table's spelling, and the value with case.
        if (!entries.contains({option.name, option.value}))
            open.append(option);
    }
    return open;
}

LocalCommandOptions LocalCommandApprovals::unconfirmed(const Profile &profile) const
{
    return unconfirmed(localCommandOptions(profile));
}

bool LocalCommandApprovals::confirm(const LocalCommandOptions &options)
{
    dispatch::MainQueue::assertCurrent("LocalCommandApprovals::confirm");
    if (options.isEmpty())
        return true;
    // Recorded in memory before any file work, so these pairs count for this run even if the write
    // below fails.
    for (const LocalCommandOption &option : options)
        m_confirmedNow.insert({option.name, option.value});

    const QString path = filePath();
    QSet<Key> entries;
    // Merges with what the file holds now, so entries already confirmed there are kept.
    if (!read(entries)) {
        // Kept, not overwritten: whatever it holds may still be wanted.
        const QString aside = path + QStringLiteral(".unreadable");
        // Any earlier ".unreadable" copy is removed first because QFile::rename does not overwrite
        // an existing file.
        QFile::remove(aside);
        if (!QFile::rename(path, aside)) {
            qWarning("The record of confirmed commands %s cannot be read or moved aside; it is left as it is",
                     qUtf8Printable(path));
            return false;
        }
        qWarning("The record of confirmed commands could not be read; it was kept as %s", qUtf8Printable(aside));
        entries.clear();
    }
    for (const LocalCommandOption &option : options)
        entries.insert({option.name, option.value});

    // Sorting gives the same file contents for the same set, whatever QSet's iteration order.
    QList<Key> sorted(entries.cbegin(), entries.cend());
    std::sort(sorted.begin(), sorted.end());
    QJsonArray array;
    for (const Key &entry : std::as_const(sorted))
        array.append(QJsonObject{{kOption, entry.first}, {kValue, entry.second}});

    // Creates the folder when the record is first written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const QByteArray data = QJsonDocument(QJsonObject{{kConfirmed, array}}).toJson(QJsonDocument::Indented);
    // QSaveFile replaces the file only at commit, so a failed step leaves the previous record in
    // place. The permissions restrict the file to its owner, and a short write counts as a
    // failure.
    const bool written = file.open(QIODevice::WriteOnly)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && file.write(data) == data.size()
        && file.commit();
    if (!written)
        qWarning("The record of confirmed commands %s could not be written: %s", qUtf8Printable(path),
                 qUtf8Printable(file.errorString()));
    return written;
}

bool LocalCommandApprovals::confirm(const Profile &profile)
{
    return confirm(localCommandOptions(profile));
}

} // namespace tarn
