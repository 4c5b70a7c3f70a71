/*
 * Builds the list the tray menu shows from the store's tags, the untagged profiles and the session
 * registry, and turns names into menu titles. statusMenuEntries fetches the sorted tags, then adds
 * the untagged profiles, while statusMenuChildren gives a tag's or the untagged item's profile
 * items later, when the entries were built without children. Both go through profileEntries, which
 * keeps only saved profiles that the registry returns a session for.
 */
#include "TarnTunnel/shell/StatusMenuModel.h"

#include "CoreDataExt/ContextHelpers.h"
#include "Misc/ShownText.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/session/SessionContainer.h"

namespace tarn {

namespace {

// The profile items of the profiles that have a session, in their order.
std::vector<StatusMenuEntry> profileEntries(const std::vector<Profile *> &profiles, const SessionContainer &sessions)
{
    std::vector<StatusMenuEntry> entries;
    for (Profile *profile : profiles) {
        // A profile has its session once it is saved (the registry already keeps one for an insert).
        if (profile->isInserted())
            continue;
        if (auto session = sessions.session(*profile)) {
            StatusMenuEntry entry;
            entry.name = profile->name();
            entry.session = std::move(session);
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

} // namespace

QString StatusMenuEntry::displayName() const
{
    if (!name.isEmpty())
        return shownText(name);
    // Only an empty name reaches this switch; a profile item falls through to the generic unnamed
    // text.
    switch (kind) {
    case Kind::tag: return localized("tag.unnamed-tag");
    case Kind::untagged: return localized("tag.name.untagged");
    case Kind::profile: break;
    }
    return localized("profile.name.unnamed");
}

std::vector<StatusMenuEntry> statusMenuChildren(const StatusMenuEntry &entry, ostore::Context &context,
                                                const SessionContainer &sessions)
{
    switch (entry.kind) {
    case StatusMenuEntry::Kind::tag:
        // A tag deleted since the entry was built leaves the QPointer null, so its submenu gets no
        // items.
        return entry.tag ? profileEntries(entry.tag->sortedProfiles(), sessions) : std::vector<StatusMenuEntry>{};
    case StatusMenuEntry::Kind::untagged:
        if (const auto untagged = Profile::untagged(&context))
            return profileEntries(*untagged, sessions);
        return {};
    case StatusMenuEntry::Kind::profile: break;
    }
    return {};
}

std::vector<StatusMenuEntry> statusMenuEntries(ostore::Context &context, const SessionContainer &sessions,
                                               bool withChildren)
{
    std::vector<StatusMenuEntry> entries;
    std::vector<Tag *> tags;
    try {
        tags = coredata::fetchAll<Tag>(context, ostore::Predicate(), Tag::sortDescriptors());
    } catch (const ostore::StoreError &) {
        // Without the tags the untagged part is still listed.
    }
    for (Tag *tag : tags) {
        // A tag with no profiles gets no item, but one whose profiles all lack a session still
        // gets one and then has an empty submenu.
        if (tag->profiles().empty())
            continue;
        StatusMenuEntry entry;
        entry.kind = StatusMenuEntry::Kind::tag;
        entry.name = tag->name();
        entry.tag = tag;
        if (withChildren)
            entry.children = profileEntries(tag->sortedProfiles(), sessions);
        entries.push_back(std::move(entry));
    }

    const auto untagged = Profile::untagged(&context);
    if (!untagged || untagged->empty())
        return entries;
    // With no tag item listed, the untagged profiles stand in the menu one by one; for example,
    // three untagged profiles become three top-level profile items.
    if (entries.empty())
        return profileEntries(*untagged, sessions);
    StatusMenuEntry entry;
    entry.kind = StatusMenuEntry::Kind::untagged;
    if (withChildren)
        entry.children = profileEntries(*untagged, sessions);
    entries.push_back(std::move(entry));
    return entries;
}

QString menuTitle(const QString &name, bool statusNotifier)
{
    QString title = name;
    // Example: "R&D_1" becomes "R&&D_1", and on the status-notifier path "R&&D__1".
    title.replace(u'&', QStringLiteral("&&"));
    if (statusNotifier)
        title.replace(u'_', QStringLiteral("__"));
    return title;
}

} // namespace tarn
