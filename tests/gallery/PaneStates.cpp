// The panes' states: the profile list in its sections, search and menu, and the profile editor's tabs (general,
// connection, advanced, light and dark), each built on the gallery's store.

#include "Gallery.h"
#include "GalleryData.h"
#include "states/EditorAdvancedStates.h"
#include "states/EditorStates.h"
#include "states/ProfileListStates.h"

#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "MiscWidgets/Prompter.h"
#include "ModalDialogs.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

namespace tarn::gallery {

namespace {

// The list over the gallery's store and its session registry, as the main window makes it.
QImage drawList(const std::function<std::unique_ptr<ProfileListWidget>(const ListParts &)> &make)
{
    // The events object is declared first, so it is destroyed last: the list goes first, then the
    // parts that refer to it.
    AppEvents events;
    // The parts point at the process-wide store and session registry, so the list shows the
    // gallery's profiles and sessions.
    const ListParts parts{ProfileStack::shared(), SessionContainer::shared(), events};
    const std::unique_ptr<ProfileListWidget> list = make(parts);
    // A builder that returns null yields a null image instead of a grab.
    return list ? grabShown(*list) : QImage();
}

// Builds the list over a new store file in a temporary folder, so it is empty whatever the shared
// store holds.
QImage emptyListPicture()
{
    QTemporaryDir folder;
    ProfileStack stack(folder.filePath(QLatin1String(ProfileStack::storeFileName)));
    // The registry is built on the new store's view context, so it follows only that empty store,
    // not the shared one.
    SessionContainer sessions(stack.viewContext(), SessionContainer::SessionFactory(), &TarnPreferences::shared());
    AppEvents events;
    const std::unique_ptr<ProfileListWidget> list = emptyList(ListParts{stack, sessions, events});
    // The grab happens while folder, stack and sessions are still alive; on return the list is
    // destroyed before them, in reverse declaration order.
    return grabShown(*list);
}

QImage rowMenu()
{
    AppEvents events;
    const ListParts parts{ProfileStack::shared(), SessionContainer::shared(), events};
    const std::unique_ptr<ProfileListWidget> list = profileList(parts);
    list->show();
    // The list is shown first so its rows have geometry; the context menu is then asked for the
    // live profile's row.
    QMenu *menu = rowContextMenu(*list, GalleryData::liveProfileName());
    // When no menu comes back, the state yields a null image.
    if (!menu)
        return {};
    const QImage picture = grabShown(*menu);
    // Hidden after the grab so the menu does not stay open over the states drawn after it.
    menu->hide();
    return picture;
}

// The notice of a rename refused for a taken name, over the list whose row editor asked it.
QImage renameRefusedPicture()
{
    AppEvents events;
    const ListParts parts{ProfileStack::shared(), SessionContainer::shared(), events};
    const std::unique_ptr<ProfileListWidget> list = profileList(parts);
    list->show();
    QImage picture;
    // The rename asks on the next turn, once the row's editor has closed; the wait for its notice is queued after
    // that, so it runs inside the notice's own loop.
    refuseRename(*list, u"Grafana"_qs, u"Build server"_qs);
    // The handler grabs the notice and presses Escape on it, which ends the notice's modal loop.
    test::whenModalShows([&picture](QDialog &dialog) {
        picture = grabShown(dialog);
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
    // The picture turning non-null shows that the handler ran; the wait is bounded by ten seconds.
    test::waitUntil([&picture] { return !picture.isNull(); }, std::chrono::seconds(10));
    // The row's editor opens again with the refused name; Escape leaves it without a second refusal.
    test::waitUntil([&list] { return list->view()->findChild<QLineEdit *>(u"profileNameEditor"_qs) != nullptr; },
                    std::chrono::seconds(2));
    // Looked up again because the two-second wait can end before the editor has appeared.
    if (auto *editor = list->view()->findChild<QLineEdit *>(u"profileNameEditor"_qs))
        QTest::keyClick(editor, Qt::Key_Escape);
    // Pending events are handled so the editor's Escape takes effect before the list is destroyed
    // at return.
    test::processEvents();
    return picture;
}

QImage drawEditor(EditorState state)
{
    // A state without a widget gives a null image.
    return state.widget ? grabShown(*state.widget) : QImage();
}

QImage drawAdvanced(const EditorAdvancedState &state)
{
    // The current palette is kept so that a dark state can replace it and the light one can be put
    // back afterwards.
    const QPalette light = QApplication::palette();
    if (state.dark)
        QApplication::setPalette(advancedStatesDarkPalette());
    // The tab's builder gets a new context of the shared store, which lives until return, past the
    // grab.
    const auto editor = ProfileStack::shared().newContext();
    QImage picture;
    // A builder that returns nothing leaves the picture null.
    if (auto tab = state.build(*editor))
        picture = grabShown(*tab);
    // Put back on every path, including when the build returned nothing, so every state after it
    // is drawn on the light palette.
    QApplication::setPalette(light);
    return picture;
}

} // namespace

// Each entry pairs a picture name with a closure that draws it; these closures ignore their
// GalleryData argument and read the shared store and registry directly.
std::vector<State> paneStates()
{
    std::vector<State> states{
        {u"list-both-sections"_qs,
         [](GalleryData &) {
             return drawList([](const ListParts &parts) { return bothSectionsOneSelected(parts, u"Grafana"_qs); });
         }},
        {u"list-only-unpinned"_qs,
         [](GalleryData &) {
             return drawList([](const ListParts &parts) {
                 // Only the unpinned section, narrowed by the id of the tag named "home".
                 return onlyUnpinned(parts, GalleryData::tag(u"home"_qs)->uuid());
             });
         }},
        {u"list-search"_qs,
         [](GalleryData &) {
             return drawList([](const ListParts &parts) { return searchNarrowed(parts, u"staging"_qs); });
         }},
        {u"list-empty"_qs, [](GalleryData &) { return emptyListPicture(); }},
        {u"list-connected-row"_qs,
         [](GalleryData &) {
             return drawList(
                 [](const ListParts &parts) { return connectedRow(parts, GalleryData::liveProfileName()); });
         }},
        {u"list-row-menu"_qs, [](GalleryData &) { return rowMenu(); }},
        {u"list-rename-refused"_qs, [](GalleryData &) { return renameRefusedPicture(); }},
        {u"editor-general"_qs, [](GalleryData &) { return drawEditor(generalTab(ProfileStack::shared())); }},
        {u"editor-general-invalid"_qs,
         [](GalleryData &) { return drawEditor(generalTabAfterFailedValidation(ProfileStack::shared())); }},
        {u"editor-general-new-profile"_qs,
         [](GalleryData &) { return drawEditor(generalTabOfNewProfile(ProfileStack::shared())); }},
        {u"editor-general-revealed-row"_qs,
         [](GalleryData &) { return drawEditor(forwardingTableRevealingRow(ProfileStack::shared())); }},
        {u"editor-control-master-question"_qs,
         [](GalleryData &) {
             // The alert outlives the modal grab, because the closure captures it by reference.
             const Alert alert = controlMasterQuestionState();
             // The question goes through the real prompter, parented to the main window; grabModal
             // draws the dialog that this call shows.
             return grabModal([&alert] { prompter()->ask(alert, &mainWindow()); });
         }},
        {u"editor-connection"_qs,
         [](GalleryData &) {
             return drawEditor(connectionTab(ProfileStack::shared(), AppGroupContainer::shared()));
         }},
        {u"info-forwarding-rows"_qs,
         [](GalleryData &) { return drawEditor(readOnlyForwardingRows(ProfileStack::shared())); }},
    };
    // The advanced tab's states come after the fixed ones; each is captured by value, so its
    // closure does not depend on the loop variable.
    for (const EditorAdvancedState &advanced : editorAdvancedStates())
        states.push_back({advanced.name, [advanced](GalleryData &) { return drawAdvanced(advanced); }});
    return states;
}

} // namespace tarn::gallery
