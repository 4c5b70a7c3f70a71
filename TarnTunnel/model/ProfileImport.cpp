#include "TarnTunnel/model/ProfileImport.h"

#include "CoreDataExt/AttributeAccess.h"
#include "Misc/MainThread.h"
#include "Misc/ShownText.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/ProfileJSON.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/SSHValueCheck.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tarn {

using coredata::ImportTraits;
using ostore::CompareOp;
using ostore::Context;
using ostore::ManagedObject;
using ostore::Predicate;

namespace {

Q_LOGGING_CATEGORY(lcImport, "tarn.model.import")

ImportingAlertFactory &alertFactory()
{
    static ImportingAlertFactory factory;
    return factory;
}

} // namespace

// The tags of a context by name, fetched once per import and kept up to date with the tags the import makes: one
// fetch instead of one per profile, which had to search through everything inserted so far.
class TagIndex
{
public:
    explicit TagIndex(Context &context)
        : m_context(context)
    {
    }

    // The tags named by the texts in `names` (other elements are passed over), each once in the order of its first
    // mention: a stored tag of that name (with several, the last of the store's order), else a new one.
    std::vector<ManagedObject *> tagsNamed(const QJsonArray &names)
    {
        std::vector<ManagedObject *> tags;
        // A profile names a few tags: a list searched in turn costs less than a table made for each profile.
        std::vector<QString> handled;
        for (const QJsonValue &element : names) {
            const auto name = coredata::ImportTraits<Tag>::uniqueKey(element, m_context);
            if (!name || std::find(handled.begin(), handled.end(), *name) != handled.end())
                continue;
            handled.push_back(*name);
            Tag *tag = byName().value(*name);
            if (tag) {
                coredata::ImportTraits<Tag>::merge(*tag, element, m_context);
            } else {
                if (!coredata::detail::canInsert<Tag>(element, m_context))
                    continue;
                tag = coredata::detail::create<Tag>(m_context);
                coredata::setUniqueKeyValue(*tag, *name);
                coredata::ImportTraits<Tag>::populate(*tag, element, m_context);
                m_byName->insert(*name, tag);
            }
            tags.push_back(tag);
        }
        return tags;
    }

private:
    QHash<QString, Tag *> &byName()
    {
        if (!m_byName) {
            m_byName.emplace();
            for (Tag *tag : coredata::fetchAll<Tag>(m_context, Predicate::True())) {
                const ostore::Value name = tag->value(key::name);
                if (const auto *text = std::get_if<QString>(&name))
                    m_byName->insert(*text, tag);
            }
        }
        return *m_byName;
    }

    Context &m_context;
    std::optional<QHash<QString, Tag *>> m_byName; // fetched on first use
};

// What the import under way shares with the traits it calls: its tags by name, and where the entries answered "keep
// both" go (none when pasting). Per thread: an import runs on a worker while the main thread may paste.
struct ImportUnderWay
{
    TagIndex tags;
    std::vector<QJsonValue> *keptBoth;
    const std::atomic<bool> *questionsStopped = nullptr;
};

namespace {

thread_local ImportUnderWay *underWay = nullptr;

// Makes `import` the one under way on this thread for its lifetime.
class ImportScope
{
public:
    explicit ImportScope(ImportUnderWay &import)
        : m_previous(std::exchange(underWay, &import))
    {
    }
    ~ImportScope() { underWay = m_previous; }
    ImportScope(const ImportScope &) = delete;
    ImportScope &operator=(const ImportScope &) = delete;

private:
    ImportUnderWay *m_previous;
};

QString nameForQuestion(const QJsonValue &name)
{
    if (name.isString())
        return name.toString();
    if (name.isBool())
        return name.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (name.isDouble())
        return numberText(name.toDouble());
    return {};
}

void setOption(Profile &profile, const QString &key, const QString &value)
{
    TextDictionary options = profile.safeOptions();
    options.insert(key, value);
    profile.setSafeOptions(options);
}

bool isDynamicWord(const QJsonValue &type)
{
    return forwardingTypeOfWord(type.toString()) == ForwardingType::dynamic;
}

// The host record's numbers that become ssh options, each member with the options it sets.
const std::vector<std::pair<const char *, QStringList>> &hostRecordNumericOptions()
{
    static const std::vector<std::pair<const char *, QStringList>> table{
        {"connection_timeout", {QStringLiteral("ConnectTimeout"), QStringLiteral("ServerAliveInterval")}},
        {"server_alive_count_max", {QStringLiteral("ServerAliveCountMax")}}};
    return table;
}

// A forwarding element in the own form names its members as the forwarding's attributes; otherwise it is read in
// the sibling application's form ("port", "host", "hostport", "bind_address").
bool isOwnForm(const QJsonObject &element)
{
    if (jsonNumber(element.value(key::bindPort)))
        return true;
    return !element.contains(QLatin1String("port"))
           && (element.contains(key::bindPort) || element.contains(key::bindAddress)
               || element.contains(key::targetAddress) || element.contains(key::targetPort));
}

// Why a forwarding element cannot be imported; nothing when it can. Either form needs a type word, a bind port and,
// unless the type is dynamic, a target address and port. A side that is a socket path takes no port: its port may be
// left out.
std::optional<QString> forwardingProblem(const QJsonValue &value)
{
    if (!value.isObject())
        return QStringLiteral("it is not a forwarding object.");
    const QJsonObject element = value.toObject();
    const QJsonValue type = element.value(key::type);
    if (!type.isString())
        return type.isUndefined() ? QStringLiteral("it has no type.")
                                  : QStringLiteral("its type is not a word (local, remote or dynamic).");
    const bool own = isOwnForm(element);
    const QString bindAddress = own ? key::bindAddress : QStringLiteral("bind_address");
    const QString bindPort = own ? key::bindPort : QStringLiteral("port");
    const QString targetAddress = own ? key::targetAddress : QStringLiteral("host");
    const QString targetPort = own ? key::targetPort : QStringLiteral("hostport");
    const auto portProblem = [&element](const QString &port, const QString &address, const char *side)
        -> std::optional<QString> {
        const QJsonValue given = element.value(port);
        if (jsonNumber(given))
            return std::nullopt;
        if (given.isUndefined())
            return isSocketPath(jsonText(element.value(address)).value_or(QString()))
                       ? std::nullopt
                       : std::optional(QStringLiteral("it has no %1 port.").arg(QLatin1String(side)));
        return QStringLiteral("its %1 port is not a number.").arg(QLatin1String(side));
    };
    if (auto problem = portProblem(bindPort, bindAddress, "bind"))
        return problem;
    if (own ? isDynamicWord(type) : type.toString() == QLatin1String("dynamic"))
        return std::nullopt;
    if (!element.value(targetAddress).isString())
        return QStringLiteral("it has no target address.");
    return portProblem(targetPort, targetAddress, "target");
}

bool isImportableForwarding(const QJsonValue &element)
{
    return !forwardingProblem(element);
}

// What an accepted forwarding element hands to ssh, read as the forwarding is filled from it; an absent port is 0,
// as the stored forwarding reads it.
ForwardingValues importedForwardingValues(const QJsonObject &element)
{
    auto text = [&element](const QString &name) { return jsonText(element.value(name)).value_or(QString()); };
    auto number = [&element](const QString &name) { return jsonNumber(element.value(name)).value_or(0); };
    if (isOwnForm(element)) {
        return {forwardingTypeOfWord(text(key::type)).value_or(ForwardingType::local), text(key::bindAddress),
                number(key::bindPort), text(key::targetAddress), number(key::targetPort)};
    }
    const QString type = text(key::type);
    if (type == QLatin1String("dynamic"))
        return {ForwardingType::dynamic, text(QStringLiteral("bind_address")), number(QStringLiteral("port")), {}, 0};
    return {type == QLatin1String("remote") ? ForwardingType::remote : ForwardingType::local,
            text(QStringLiteral("bind_address")), number(QStringLiteral("port")), text(QStringLiteral("host")),
            number(QStringLiteral("hostport"))};
}

// The first value of the entry that ssh would refuse, read as the profile is filled from the entry.
std::optional<QString> sshValueProblem(const QJsonObject &entry)
{
    std::optional<QString> problem;
    const auto note = [&problem](std::optional<QString> found) {
        if (!problem)
            problem = std::move(found);
    };
    if (entry.value(key::address).isString()) {
        const QJsonValue port = entry.value(key::port);
        if (port.isDouble())
            note(checkProfilePort(port.toDouble()));
        else if (!port.isNull() && !port.isUndefined())
            note(QStringLiteral("The port is not a number."));
        // Most entries give no options: no dictionary is made for them.
        const QJsonObject given = entry.value(key::options).toObject();
        const TextDictionary options =
            given.isEmpty() ? TextDictionary() : stored::textDictionary(given.toVariantMap());
        for (auto option = options.cbegin(); option != options.cend(); ++option)
            note(checkOptionValue(option.key(), option.value()));
    } else {
        if (const auto port = jsonNumber(entry.value(QLatin1String("ssh_port"))))
            note(checkProfilePort(*port));
        for (const auto &[member, options] : hostRecordNumericOptions()) {
            if (const auto value = jsonNumber(entry.value(QLatin1String(member)))) {
                for (const QString &option : options)
                    note(checkOptionValue(option, numberText(*value)));
            }
        }
    }
    for (const QJsonValue &element : entry.value(key::forwardings).toArray()) {
        if (isImportableForwarding(element))
            note(checkForwardingPorts(importedForwardingValues(element.toObject())));
    }
    return problem;
}

// Something of the entry named `name` that the import leaves out, the whole entry or a part, with why: in the log,
// and among the problems the closing alert names. Both show the file's text by the display rule: a NUL would end
// the log line, an override would turn the sentence around.
void noteLeftOut(const QJsonValue &name, const QString &why, bool wholeEntry)
{
    const QString entry = nameForQuestion(name);
    const QString shownWhy = shownText(why);
    qCWarning(lcImport).noquote() << (wholeEntry ? QStringLiteral("The entry “%1” is skipped: %2")
                                                 : QStringLiteral("The entry “%1” is imported without a part: %2"))
                                         .arg(shownText(entry), shownWhy);
    importState().problems.append(QStringLiteral("“%1”: %2").arg(isolatedText(entry), shownWhy));
}

// The entry test, with the reason for a refusal logged under the entry's name.
bool passesEntryTest(const QJsonValue &entry)
{
    const auto problem = importEntryProblem(entry);
    if (problem)
        noteLeftOut(entry[key::name], *problem, true);
    return !problem;
}

// The forwardings of an entry, numbered by their position; the profile's earlier forwardings are deleted. One that
// cannot be read is left out and named with why.
void importForwardings(Profile &profile, const QJsonValue &name, const QJsonArray &elements, Context &context)
{
    const std::vector<Forwarding *> earlier = profile.forwardings();
    std::vector<ManagedObject *> created;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (const auto problem = forwardingProblem(elements.at(i))) {
            noteLeftOut(name, QStringLiteral("Forwarding %1 was left out: %2").arg(i + 1).arg(*problem), false);
            continue;
        }
        Forwarding *forwarding = coredata::importNew<Forwarding>(context, elements.at(i));
        if (!forwarding)
            continue;
        // Stored unnarrowed: a position past the 16-bit range fails the save rather than wrapping.
        forwarding->setValue(key::priority, qint64(i));
        created.push_back(forwarding);
    }
    profile.setToMany(key::forwardings, created);
    for (Forwarding *forwarding : earlier)
        context.deleteObject(forwarding);
}

void fillProfile(Profile &profile, const QJsonValue &source, Context &context)
{
    const QJsonObject entry = source.toObject();
    const QJsonValue forwardings = entry.value(key::forwardings);
    if (forwardings.isArray())
        importForwardings(profile, entry.value(key::name), forwardings.toArray(), context);

    if (!entry.value(key::address).isString()) {
        applyImportedFields(profile, entry);
        return;
    }

    const QUuid given = profile.uuid();
    // A member the entry leaves out takes the value a profile made in the window starts with: without a priority
    // the profile would sort apart from all others, without a retry count it would never retry.
    coredata::setAttributes(profile, entry, true);
    if (profile.uuid().isNull())
        profile.setUuid(given);

    const QJsonValue tags = entry.value(key::tags);
    if (tags.isArray()) {
        std::optional<TagIndex> own; // a profile imported on its own
        TagIndex &index = underWay ? underWay->tags : own.emplace(context);
        profile.setToMany(key::tags, index.tagsNamed(tags.toArray()));
    }
}

// The name a pasted entry takes: its own, or the first of "name 2", "name 3", ... that no saved tunnel profile has.
QString pastedName(const QString &name, Context &context)
{
    QString candidate = name;
    for (qint64 n = 2;; ++n) {
        Profile *found = nullptr;
        try {
            ostore::FetchRequest request{Profile::entityName(),
                                         Predicate::And({Profile::tunnelPredicate(),
                                                         Predicate::Cmp(key::name, CompareOp::Equal, candidate)}),
                                         Profile::sortDescriptors(), 1, 0};
            const auto objects = coredata::detail::cast<Profile>(coredata::detail::fetchAndWait(context, request));
            found = objects.empty() ? nullptr : objects.front();
        } catch (const std::exception &) {
            found = nullptr;
        }
        if (!found || found->isInserted())
            return candidate;
        candidate = name + u' ' + QString::number(n);
    }
}

} // namespace

void setImportingAlertFactory(ImportingAlertFactory factory)
{
    alertFactory() = std::move(factory);
}

ImportState &importState()
{
    static ImportState state;
    return state;
}

void resetImportState()
{
    importState() = ImportState{};
}

namespace {
void askOnMainThread(const QString &name);
} // namespace

void askForDuplicate(const QJsonValue &entry, const QString &storedName)
{
    // The question is about the stored profile, which the entry may have renamed.
    const QString name = storedName.isEmpty() ? nameForQuestion(entry[key::name]) : storedName;
    // A question that fails stops the import on whichever thread it runs.
    std::exception_ptr failure;
    const std::atomic<bool> *stopped = underWay ? underWay->questionsStopped : nullptr;
    runOnMainThreadSync([&name, &failure, stopped] {
        try {
            // Looked at on the main thread, where the import is given up.
            if (stopped && *stopped)
                throw std::runtime_error("The import was cancelled.");
            askOnMainThread(name);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

// The question itself, on the main thread; the answer and the check box go to importState().
void askOnMainThread(const QString &name)
{
    ImportState &state = importState();
    const QString question = formatted(localized("profile.import.replace-alert.message"), {name});
    if (!alertFactory()) {
        qCWarning(lcImport) << "No window for the duplicate question; the entry is skipped.";
        state.rememberedAnswer = ImportingAlert::skip;
        state.applyToAll.reset();
        return;
    }
    const std::unique_ptr<ImportingAlert> alert = alertFactory()();
    state.rememberedAnswer = alert->runModal(question);
    state.applyToAll = alert->applyToAll();
}

} // namespace

std::optional<QString> importEntryProblem(const QJsonValue &entry)
{
    if (!entry[key::name].isString())
        return QStringLiteral("It has no name.");
    if (!entry[key::address].isString() && !entry[QStringLiteral("ssh_host")].isString())
        return QStringLiteral("It has no address.");
    if (!entry[key::forwardings].isArray())
        return QStringLiteral("It has no list of forwardings.");
    // The list leaves the terminal application's local shell out, so such a profile could not be seen or deleted.
    const QJsonValue address = entry[key::address].isString() ? entry[key::address] : entry[QStringLiteral("ssh_host")];
    if (address.toString() == QLatin1String(Profile::localShellAddress))
        return QStringLiteral("Its address is the local shell of the terminal application, not a host to tunnel to.");
    return sshValueProblem(entry.toObject());
}

bool isImportableProfileEntry(const QJsonValue &entry)
{
    return !importEntryProblem(entry);
}

void applyImportedFields(Profile &profile, const QJsonObject &record)
{
    auto text = [&record](const char *name) { return jsonText(record.value(QLatin1String(name))); };
    auto number = [&record](const char *name) { return jsonNumber(record.value(QLatin1String(name))); };
    auto boolean = [&record](const char *name) { return jsonBool(record.value(QLatin1String(name))); };

    profile.setName(text("name").value_or(QString()));
    profile.setAddress(text("ssh_host").value_or(QString()));
    profile.setUser(text("ssh_user").value_or(QString()));
    // Numbers go in as read: one that does not fit its attribute fails the save instead of being cut.
    if (const auto port = number("ssh_port"))
        profile.setValue(key::port, *port);
    else
        profile.setPort(22);
    if (const auto on = boolean("auto_connect"))
        profile.setAutoConnect(*on);
    if (const auto on = boolean("compression"))
        profile.setCompression(*on);
    if (const auto note = text("comment"))
        profile.setNote(*note);
    if (const auto attempts = number("connection_attempts"))
        profile.setValue(key::retryAttempts, *attempts);
    if (const auto family = text("address_familly"))
        profile.setAddressFamily(*family);
    for (const auto &[member, options] : hostRecordNumericOptions()) {
        if (const auto value = number(member)) {
            for (const QString &option : options)
                setOption(profile, option, numberText(*value));
        }
    }
    if (const auto check = boolean("check_host_ip"))
        setOption(profile, QStringLiteral("CheckHostIP"), *check ? QStringLiteral("yes") : QStringLiteral("no"));
    if (boolean("strict_hostkey_checking") == false)
        setOption(profile, QStringLiteral("StrictHostKeyChecking"), QStringLiteral("no"));

    const QJsonValue terminal = record.value(QLatin1String("profile"));
    if (!terminal.isObject())
        return;
    if (const auto on = jsonBool(terminal[QLatin1String("control_h_del")]))
        profile.setDeleteSendsControlH(*on);
    if (const auto on = jsonBool(terminal[QLatin1String("application_keypad")]))
        profile.setAllowApplicationKeypad(*on);
    if (const auto type = jsonText(terminal[QLatin1String("term_type")]))
        profile.setDeclareTerminalAs(*type);
    const auto closeOnExit = jsonNumber(terminal[QLatin1String("close_on_exit")]);
    if (closeOnExit == 1.0)
        profile.setCloseOnExitTag(Profile::closeOnExitOnlyExitedCleanly);
    else if (closeOnExit == 2.0)
        profile.setCloseOnExitTag(Profile::closeOnExitAlways);
    else
        profile.setCloseOnExitTag(Profile::closeOnExitNever);
}

ProfileEntriesImport::ProfileEntriesImport(Context &context, const QJsonArray &entries,
                                           const std::atomic<bool> *questionsStopped)
    : m_context(context)
    , m_underWay(std::make_unique<ImportUnderWay>(ImportUnderWay{TagIndex(context), &m_keptBoth, questionsStopped}))
{
    // Each uuid once, in the order of its first entry, from the last entry that carries it: the parts must not
    // meet an entry of an earlier part again as a stored profile.
    QHash<QUuid, qsizetype> slot;
    for (const QJsonValue &entry : entries) {
        const QUuid uuid = *ImportTraits<Profile>::uniqueKey(entry, context);
        const auto found = slot.constFind(uuid);
        if (found != slot.cend()) {
            m_entries[size_t(*found)] = entry;
        } else {
            slot.insert(uuid, qsizetype(m_entries.size()));
            m_entries.push_back(entry);
        }
    }
    m_total = qsizetype(m_entries.size());
}

ProfileEntriesImport::~ProfileEntriesImport() = default;

bool ProfileEntriesImport::importNext(int count)
{
    const ImportScope scope(*m_underWay);
    if (m_next < m_total) {
        const qsizetype end = m_next + std::min<qsizetype>(count, m_total - m_next);
        // The entries keep their uuids: an entry without one got a fresh one above and gets another here.
        QJsonArray part;
        for (qsizetype i = m_next; i < end; ++i)
            part.append(m_entries[size_t(i)]);
        m_imported += int(coredata::importOrUpdateFromEach<Profile>(m_context, part).size());
        m_next = end;
        return m_next < m_total || !m_keptBoth.empty();
    }
    const qsizetype end = m_keptNext + std::min<qsizetype>(count, qsizetype(m_keptBoth.size()) - m_keptNext);
    for (; m_keptNext < end; ++m_keptNext) {
        const QJsonValue &entry = m_keptBoth[size_t(m_keptNext)];
        auto *profile = m_context.insert<Profile>();
        const QUuid fresh = profile->uuid();
        fillProfile(*profile, entry, m_context);
        profile->setUuid(fresh);
        profile->setName(profile->uniqueName(profile->name(), &m_context));
        ++importState().added;
        ++m_imported;
    }
    return m_keptNext < qsizetype(m_keptBoth.size());
}

qsizetype ProfileEntriesImport::done() const
{
    return m_next + m_keptNext;
}

qsizetype ProfileEntriesImport::total() const
{
    return m_total + qsizetype(m_keptBoth.size());
}

void insertPasted(const QJsonArray &entries, Context &context, Tag *tag)
{
    ImportUnderWay pasting{TagIndex(context), nullptr};
    const ImportScope scope(pasting);
    for (const QJsonValue &value : entries) {
        QJsonObject entry = value.toObject();
        Profile *result = nullptr;
        const QUuid uuid = QUuid::fromString(jsonText(entry.value(key::uuid)).value_or(QString()));
        if (!uuid.isNull()) {
            if (Profile *stored = Profile::withUUID(uuid, &context))
                result = stored->duplicate(context);
        }
        if (!result) {
            const auto name = jsonText(entry.value(key::name));
            if (!name)
                continue;
            entry.insert(key::name, pastedName(*name, context));
            try {
                result = coredata::importOrUpdate<Profile>(context, entry);
            } catch (const std::exception &error) {
                qCWarning(lcImport) << "A pasted profile could not be imported:" << error.what();
                result = nullptr;
            }
        }
        if (tag && result)
            result->addTagsObject(tag);
    }
}

} // namespace tarn

using tarn::Forwarding;
using tarn::ForwardingType;
using tarn::Profile;
using tarn::Tag;
namespace key = tarn::key;

// --- Profile ---

QString tarn::coredata::ImportTraits<Profile>::uniqueKeyPath()
{
    return key::uuid;
}

std::optional<QUuid> tarn::coredata::ImportTraits<Profile>::uniqueKey(const Source &source, Context &)
{
    const QUuid uuid = QUuid::fromString(tarn::jsonText(source[key::uuid]).value_or(QString()));
    return uuid.isNull() ? QUuid::createUuid() : uuid;
}

QUuid tarn::coredata::ImportTraits<Profile>::uniqueKeyValue(const Profile &profile)
{
    const QUuid uuid = profile.uuid();
    return uuid.isNull() ? QUuid::createUuid() : uuid;
}

void tarn::coredata::ImportTraits<Profile>::setUniqueKeyValue(Profile &profile, const QUuid &uuid)
{
    profile.setUuid(uuid);
}

bool tarn::coredata::ImportTraits<Profile>::canInsert(const Source &source, Context &)
{
    const bool importable = tarn::passesEntryTest(source);
    ++(importable ? tarn::importState().added : tarn::importState().skipped);
    return importable;
}

bool tarn::coredata::ImportTraits<Profile>::canUpdate(const Source &source, Context &context)
{
    tarn::ImportState &state = tarn::importState();
    if (!tarn::passesEntryTest(source)) {
        ++state.skipped;
        return false;
    }
    if (!state.applyToAll.value_or(false)) {
        const Profile *stored = Profile::withUUID(*uniqueKey(source, context), &context);
        tarn::askForDuplicate(source, stored ? stored->name() : QString());
    }
    if (state.rememberedAnswer == tarn::ImportingAlert::replace) {
        ++state.replaced;
        return true;
    }
    // Keeping both adds the entry afterwards, as a profile of its own; elsewhere it counts as a skip.
    if (state.rememberedAnswer == tarn::ImportingAlert::keepBoth && tarn::underWay && tarn::underWay->keptBoth)
        tarn::underWay->keptBoth->push_back(source);
    else
        ++state.skipped;
    return false;
}

void tarn::coredata::ImportTraits<Profile>::populate(Profile &profile, const Source &source, Context &context)
{
    tarn::fillProfile(profile, source, context);
}

void tarn::coredata::ImportTraits<Profile>::merge(Profile &profile, const Source &source, Context &context)
{
    tarn::fillProfile(profile, source, context);
}

// --- Forwarding ---

bool tarn::coredata::ImportTraits<Forwarding>::canInsert(const Source &source, Context &)
{
    return tarn::isImportableForwarding(source);
}

void tarn::coredata::ImportTraits<Forwarding>::populate(Forwarding &forwarding, const Source &source, Context &)
{
    const QJsonObject element = source.toObject();
    if (tarn::isOwnForm(element)) {
        QJsonObject own = element;
        // A socket path's side may leave its port out: the forwarding's port is then 0, which ssh is not given.
        for (const auto &[address, port] : {std::pair{key::bindAddress, key::bindPort},
                                            std::pair{key::targetAddress, key::targetPort}}) {
            if (!own.contains(port) && tarn::isSocketPath(tarn::jsonText(own.value(address)).value_or(QString())))
                own.insert(port, 0);
        }
        const auto type = tarn::forwardingTypeOfWord(element.value(key::type).toString());
        own.insert(key::type, int(type.value_or(ForwardingType::local)));
        const QUuid fresh = forwarding.uuid();
        tarn::coredata::setAttributes(forwarding, own);
        if (forwarding.uuid().isNull())
            forwarding.setUuid(fresh);
        return;
    }

    forwarding.setNote(tarn::jsonText(element.value(key::note)).value_or(QString()));
    if (const auto on = tarn::jsonBool(element.value(key::enabled)))
        forwarding.setEnabled(*on);
    forwarding.setBindAddress(tarn::jsonText(element.value(QLatin1String("bind_address"))).value_or(QString()));
    if (const auto port = tarn::jsonNumber(element.value(QLatin1String("port"))))
        forwarding.setValue(key::bindPort, *port);
    const auto type = tarn::jsonText(element.value(key::type));
    if (!type)
        return;
    if (*type == QLatin1String("dynamic")) {
        forwarding.setType(ForwardingType::dynamic);
        return;
    }
    forwarding.setType(*type == QLatin1String("remote") ? ForwardingType::remote : ForwardingType::local);
    forwarding.setTargetAddress(tarn::jsonText(element.value(QLatin1String("host"))).value_or(QString()));
    if (const auto port = tarn::jsonNumber(element.value(QLatin1String("hostport"))))
        forwarding.setValue(key::targetPort, *port);
}

// --- Tag ---

QString tarn::coredata::ImportTraits<Tag>::uniqueKeyPath()
{
    return key::name;
}

std::optional<QString> tarn::coredata::ImportTraits<Tag>::uniqueKey(const Source &source, Context &)
{
    return tarn::jsonText(source);
}

bool tarn::coredata::ImportTraits<Tag>::canInsert(const Source &source, Context &)
{
    return source.isString();
}

void tarn::coredata::ImportTraits<Tag>::populate(Tag &tag, const Source &source, Context &)
{
    tag.setUuid(QUuid::createUuid());
    tag.setName(source.toString());
}

void tarn::coredata::ImportTraits<Tag>::merge(Tag &tag, const Source &source, Context &)
{
    tag.setName(source.toString());
}
