#include "ProfileListStates.h"

#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>

namespace tarn::gallery {

namespace {

QModelIndex indexOf(ProfileListWidget &list, const QString &name)
{
    Profile *profile = Profile::named(name, &list.model()->context());
    return profile ? list.model()->indexOfProfile(profile->uuid()) : QModelIndex();
}

void selectNamed(ProfileListWidget &list, const QString &name)
{
    const QModelIndex index = indexOf(list, name);
    if (index.isValid())
        list.selectNearestRow(index.row());
}

} // namespace

std::unique_ptr<ProfileListWidget> profileList(const ListParts &parts)
{
    auto list = std::make_unique<ProfileListWidget>(parts.stack, parts.sessions, parts.events);
    list->resize(300, 520);
    return list;
}

std::unique_ptr<ProfileListWidget> bothSectionsOneSelected(const ListParts &parts, const QString &selected)
{
    auto list = profileList(parts);
    // Selected on the screen, as a user does: before it is shown, the view is too small and scrolls the row in.
    list->show();
    selectNamed(*list, selected);
    return list;
}

std::unique_ptr<ProfileListWidget> onlyUnpinned(const ListParts &parts, const QUuid &tagWithoutPinned)
{
    auto list = profileList(parts);
    list->setSelectedTag(tagWithoutPinned);
    return list;
}

std::unique_ptr<ProfileListWidget> searchNarrowed(const ListParts &parts, const QString &text)
{
    auto list = profileList(parts);
    list->searchField()->setText(text);
    return list;
}

std::unique_ptr<ProfileListWidget> emptyList(const ListParts &parts)
{
    return profileList(parts);
}

std::unique_ptr<ProfileListWidget> connectedRow(const ListParts &parts, const QString &profileName)
{
    auto list = profileList(parts);
    selectNamed(*list, profileName);
    return list;
}

void refuseRename(ProfileListWidget &list, const QString &profileName, const QString &takenName)
{
    selectNamed(list, profileName);
    list.rename();
    if (auto *editor = list.view()->findChild<QLineEdit *>(QStringLiteral("profileNameEditor"))) {
        editor->setText(takenName);
        QAbstractItemDelegate *delegate = list.view()->itemDelegate();
        emit delegate->commitData(editor);
        emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

QMenu *rowContextMenu(ProfileListWidget &list, const QString &profileName)
{
    const QModelIndex index = indexOf(list, profileName);
    if (!index.isValid())
        return nullptr;
    list.view()->scrollTo(index);
    return list.contextMenuFor(list.view()->visualRect(index).center());
}

} // namespace tarn::gallery
