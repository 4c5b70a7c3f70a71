#pragma once

#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

namespace tarn {

namespace ostore {
class Context;
}
class SessionContainer;
class Tag;
class TunnelSession;

// What the tray menu lists between its fixed head (Connect All, Disconnect All) and its fixed tail: every tag with
// a profile, by name, as a submenu of the tag's tunnels by ascending priority; then the untagged tunnels, in a
// submenu of their own when a tag item stands before them, else one by one. Only profiles with a session are
// listed (not the local shell, not a profile that is not saved yet); a tag whose profiles have none keeps its item.
struct StatusMenuEntry
{
    enum class Kind { tag, untagged, profile };

    Kind kind = Kind::profile;
    // The name as the user gave it (the tag's, the profile's); empty without one.
    QString name;
    // A tag item's tag.
    QPointer<Tag> tag;
    // A profile item's session.
    std::shared_ptr<TunnelSession> session;
    // The profile items of a tag or of the untagged item (left empty by statusMenuEntries() without children).
    std::vector<StatusMenuEntry> children;

    // The text shown: the name, or "Unnamed Tag" / "Unnamed" without one (menuTitle() still applies).
    QString displayName() const;
};

// The entries for the profiles and tags of `context`, with the sessions of `sessions`; `withChildren` false leaves
// the tag and untagged items without their profile items, for statusMenuChildren() to give when they are opened.
// Main thread only.
std::vector<StatusMenuEntry> statusMenuEntries(ostore::Context &context, const SessionContainer &sessions,
                                               bool withChildren = true);
// The profile items of a tag or untagged entry as they stand now (none once its tag is gone).
std::vector<StatusMenuEntry> statusMenuChildren(const StatusMenuEntry &entry, ostore::Context &context,
                                                const SessionContainer &sessions);

// A text as a menu item's title: "&" doubled, so that it shows and marks no shortcut key; on the desktop's
// status-notifier path (which hands labels over with "_" as the mark) "_" doubled as well.
QString menuTitle(const QString &name, bool statusNotifier);

} // namespace tarn
