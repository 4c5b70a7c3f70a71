#pragma once

// The profile list's gallery states. Each builds the real list on the given store and registry and puts it in its
// state; the gallery shows the widget (or the menu, or runs the refusal inside its modal grab) and draws it. The
// store is expected to hold pinned and unpinned profiles with tags, as the gallery's fixture does.

#include <QString>
#include <QUuid>

#include <memory>

class QMenu;
class QWidget;

namespace tarn {
class AppEvents;
class ProfileListWidget;
class ProfileStack;
class SessionContainer;
}

namespace tarn::gallery {

struct ListParts
{
    ProfileStack &stack;
    SessionContainer &sessions;
    AppEvents &events;
};

// The pane at the size it has in the main window.
std::unique_ptr<ProfileListWidget> profileList(const ListParts &parts);

// Both sections with the row of `selected` selected (the store needs a pinned profile).
std::unique_ptr<ProfileListWidget> bothSectionsOneSelected(const ListParts &parts, const QString &selected);
// Only the unpinned section: the list shows the profiles of tag `tagWithoutPinned`, none of which is pinned, so its
// header is the hidden one.
std::unique_ptr<ProfileListWidget> onlyUnpinned(const ListParts &parts, const QUuid &tagWithoutPinned);
// The search field holds `text`, which should narrow the list to two rows.
std::unique_ptr<ProfileListWidget> searchNarrowed(const ListParts &parts, const QString &text);
// The list over an empty store (give a store of its own).
std::unique_ptr<ProfileListWidget> emptyList(const ListParts &parts);
// The list with `profileName` scrolled into view and selected: the gallery's connected tunnel shows its green dot.
std::unique_ptr<ProfileListWidget> connectedRow(const ListParts &parts, const QString &profileName);

// Renames `profileName` to `takenName` (another profile's name) through the row's editor: the refusal notice comes
// through the prompter on the next turn of the main loop, so run this inside the gallery's modal grab and let the
// loop turn.
void refuseRename(ProfileListWidget &list, const QString &profileName, const QString &takenName);

// The context menu of the row of `profileName`, owned by the list; none when the row is not shown.
QMenu *rowContextMenu(ProfileListWidget &list, const QString &profileName);

} // namespace tarn::gallery
