// The queries of tunnel profiles, the name rules, duplication and the tags of a profile.

#include "CoreDataExt/AttributeAccess.h"
#include "CoreDataExt/ContextHelpers.h"
#include "Platform/ObjectStore/Context.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"

#include <QRegularExpression>

namespace tarn {

using ostore::CompareOp;
using ostore::Context;
using ostore::Predicate;
using ostore::SortDescriptor;
using ostore::Value;

namespace {

// The tunnel test goes first here; firstTunnel puts the caller's predicate first instead.
Predicate tunnelAnd(const Predicate &predicate)
{
    return Predicate::And({Profile::tunnelPredicate(), predicate});
}

// Every tunnel profile matching `predicate`, in the profile order; none when the fetch fails.
std::optional<std::vector<Profile *>> tunnels(const Predicate &predicate, Context *context)
{
    try {
        // A null context means the shared view context. A StoreError gives no value, unlike an
        // empty vector for no match; other exceptions pass on.
        return coredata::fetchAll<Profile>(contextOrView(context), tunnelAnd(predicate), Profile::sortDescriptors());
    } catch (const ostore::StoreError &) {
        return std::nullopt;
    }
}

// `predicate` is a name's or a UUID's: tested first, it turns nearly every profile away with one comparison.
// `sorted` false takes the first match in the store's order, for a predicate only one profile can match: the walk
// stops there.
Profile *firstTunnel(const Predicate &predicate, Context &context, bool sorted = true)
{
    try {
        ostore::FetchRequest request{Profile::entityName(), Predicate::And({predicate, Profile::tunnelPredicate()}),
                                     sorted ? Profile::sortDescriptors() : std::vector<SortDescriptor>(), 1, 0};
        const auto found = coredata::detail::fetchAndWait(context, request);
        // Null means no match, an object that is no Profile, or a failed fetch.
        return found.empty() ? nullptr : dynamic_cast<Profile *>(found.front());
    } catch (const ostore::StoreError &) {
        return nullptr;
    }
}

} // namespace

const std::vector<SortDescriptor> &Profile::sortDescriptors()
{
    // Ordered by priority with the flag false, then by name compared localized and
    // case-insensitively; built once and handed out by reference.
    static const std::vector<SortDescriptor> descriptors{
        {key::priority, false, SortDescriptor::Comparison::Plain},
        {key::name, true, SortDescriptor::Comparison::LocalizedCaseInsensitive}};
    return descriptors;
}

Predicate Profile::tunnelPredicate()
{
    // A tunnel is every profile whose address is not localShellAddress, so every query in this
    // file leaves that profile out.
    return Predicate::Cmp(key::address, CompareOp::NotEqual, QString::fromLatin1(localShellAddress));
}

ostore::FetchRequest Profile::tunnelQuery()
{
    return {entityName(), tunnelPredicate(), sortDescriptors(), 0, 0};
}

std::optional<std::vector<Profile *>> Profile::allTunnels(Context *context)
{
    return tunnels(Predicate::True(), context);
}

Profile *Profile::named(const QString &name, Context *context)
{
    // Exact name match; when several tunnels share the name, the first in the profile order is
    // returned.
    return firstTunnel(Predicate::Cmp(key::name, CompareOp::Equal, name), contextOrView(context));
}

Profile *Profile::withUUID(const QUuid &uuid, Context *context)
{
    return firstTunnel(Predicate::Cmp(key::uuid, CompareOp::Equal, uuid), contextOrView(context), false);
}

std::optional<std::vector<Profile *>> Profile::withUUIDs(const QList<QUuid> &uuids, Context *context)
{
    std::vector<Value> values;
    values.reserve(size_t(uuids.size()));
    for (const QUuid &uuid : uuids)
        values.emplace_back(uuid);
    // One In predicate over the uuid key, fetched in the profile order rather than the order of
    // `uuids`.
    return tunnels(Predicate::In(key::uuid, std::move(values)), context);
}

std::optional<std::vector<Profile *>> Profile::untagged(Context *context)
{
    // A tag count of at most zero: profiles with no tags at all.
    return tunnels(Predicate::CountOf(key::tags, CompareOp::LessOrEqual, 0), context);
}

std::optional<std::vector<Profile *>> Profile::autoConnectQuery(Context *context)
{
    return tunnels(Predicate::Cmp(key::autoConnect, CompareOp::Equal, true), context);
}

Predicate Profile::searchPredicate(const QString &pattern)
{
    auto matches = [&pattern](const QString &keyPath) { return Predicate::Matches(keyPath, pattern, true, true); };
    // A profile matches when one of its own fields, a field of any of its forwardings, or the name
    // of any of its tags matches the pattern.
    return Predicate::Or({
        matches(key::name),
        matches(key::address),
        matches(key::port),
        matches(key::user),
        matches(key::note),
        Predicate::Any(key::forwardings, Predicate::Or({matches(key::note), matches(key::bindAddress),
                                                        matches(key::targetAddress), matches(key::bindPort),
                                                        matches(key::targetPort)})),
        Predicate::Any(key::tags, matches(key::name)),
    });
}

bool Profile::isNameAvailable(const QString &name, Context *context) const
{
    Context *own = context ? context : this->context();
    // A profile in no context has nothing to clash with and counts as available.
    if (!own)
        return true;
    // The uuid test leaves the profile itself out, so keeping its own name counts as available.
    const Predicate sameName = Predicate::And({Predicate::Cmp(key::name, CompareOp::Equal, name),
                                               Predicate::Cmp(key::uuid, CompareOp::NotEqual, value(key::uuid))});
    // A failed fetch also returns null, and then the name counts as available.
    return firstTunnel(sameName, *own) == nullptr;
}

QString Profile::uniqueName(const QString &name, Context *context) const
{
    if (isNameAvailable(name, context))
        return name;
    // Numbering starts at 2: with "web" and "web 2" taken, the result is "web 3". The loop ends
    // only at the first free candidate.
    for (qint64 n = 2;; ++n) {
        const QString candidate = name + u' ' + QString::number(n);
        if (isNameAvailable(candidate, context))
            return candidate;
    }
}

Profile *Profile::duplicate(Context &context) const
{
    auto *copy = context.insert<Profile>();
    // Every attribute but the uuid is copied, the name included; the name is replaced at the end.
    coredata::copyAttributesTo(*this, *copy, {key::uuid});
    // Disabled forwardings are copied too, in priority order, each tied to the copy.
    for (const auto *forwarding : sortedForwardings(false)) {
        auto *newForwarding = context.insert<Forwarding>();
        coredata::copyAttributesTo(*forwarding, *newForwarding, {key::uuid});
        newForwarding->setProfile(copy);
    }
    // The same tags, as the context knows them; a tag not yet saved in another context cannot go along.
    std::vector<ostore::ManagedObject *> tags;
    for (const auto *tag : this->tags()) {
        if (auto *mine = coredata::existingObject(context, tag))
            tags.push_back(mine);
    }
    copy->setToMany(key::tags, tags);

    const QString sourceName = name();
    QString base;
    if (sourceName.isNull()) {
        // Like its source, the copy has no name yet, so its default name takes no part in the check below.
        copy->setName(QString());
        base = localized("profile.name.unnamed");
    } else {
        // A copy of a copy ("web Copy", "web Copy 2") is numbered on from "web Copy", not called "web Copy 2 Copy".
        const QString suffix = u' ' + localized("common.title.copy");
        const QRegularExpression numberedCopy(QRegularExpression::escape(suffix) + QStringLiteral("( [0-9]+)?$"));
        const QRegularExpressionMatch copy = numberedCopy.match(sourceName);
        // For "web Copy 2" the match starts at " Copy", so base is "web Copy"; for "web" base is
        // "web Copy". uniqueName then numbers it on if it is taken.
        base = copy.hasMatch() ? sourceName.left(copy.capturedStart()) + suffix : sourceName + suffix;
    }
    // The name is checked in the copy's context, so names unsaved there count too.
    copy->setName(uniqueName(base, &context));
    return copy;
}

void Profile::setTags(const QStringList &names, Context *context)
{
    // The context given, else the profile's own, else the view context.
    Context &own = context ? *context : (this->context() ? *this->context() : contextOrView(nullptr));
    std::vector<ostore::ManagedObject *> tags;
    for (const QString &name : names) {
        Tag *tag = nullptr;
        try {
            // A failed fetch is treated like a missing tag, so a tag of that name is inserted.
            tag = coredata::fetchFirst<Tag>(own, Predicate::Cmp(key::name, CompareOp::Equal, name));
        } catch (const ostore::StoreError &) {
            tag = nullptr;
        }
        if (!tag) {
            tag = own.insert<Tag>();
            tag->setName(name);
        }
        // A tag reached twice is added once.
        if (std::find(tags.begin(), tags.end(), tag) == tags.end())
            tags.push_back(tag);
    }
    // Replaces the whole tag set: tags not named in `names` lose this profile.
    setToMany(key::tags, tags);
}

} // namespace tarn
