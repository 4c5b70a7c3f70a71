// The profile editor window over the gallery's store: an existing profile on each tab (and dark), a new and a
// duplicated profile, the marked name, and each of its questions and messages as the real message box shows them.
// Nothing a state does is left in the store, except the reconnect question's save of an icon.

#include "Gallery.h"
#include "GalleryData.h"
#include "states/EditorAdvancedStates.h"

#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/editor/TagsEdit.h"
#include "TarnTunnel/model/Localized.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QPainter>

#include <functional>
#include <memory>

namespace tarn::gallery {

namespace {

using Mode = HostSettingsViewController::Mode;

constexpr QSize editorSize(900, 640);

// An editor as the main window opens it, over the shared store and registry (synchronisation left alone).
std::unique_ptr<HostSettingsViewController> openEditor(Mode mode, const Profile *profile, const Tag *tag = nullptr)
{
    auto editor = std::make_unique<HostSettingsViewController>(ProfileStack::shared(), SessionContainer::shared(),
                                                               nullptr);
    editor->setup(mode, profile, tag);
    editor->resize(editorSize);
    return editor;
}

QImage drawEditing(const QString &profileName, int tab)
{
    const auto editor = openEditor(Mode::editing, GalleryData::profile(profileName));
    editor->selectConfigTab(tab);
    return grabShown(*editor);
}

QImage drawDark()
{
    const QPalette light = QApplication::palette();
    QApplication::setPalette(advancedStatesDarkPalette());
    const QImage picture = drawEditing(u"Build server"_qs, HostSettingsViewController::generalTab);
    QApplication::setPalette(light);
    return picture;
}

void typeName(HostSettingsViewController &editor, const QString &name)
{
    editor.nameField()->setText(name);
    Q_EMIT editor.nameField()->textEdited(name);
}

// The editor of `profileName`, shown, with `act` run once a dialog is awaited; the dialog's picture.
QImage drawQuestion(const QString &profileName, const std::function<void(HostSettingsViewController &)> &act)
{
    const auto editor = openEditor(Mode::editing, GalleryData::profile(profileName));
    grabShown(*editor);
    return grabModal([&] { act(*editor); });
}

QImage drawDeletedElsewhere()
{
    ostore::Context &view = ProfileStack::shared().viewContext();
    auto *doomed = view.insert<Profile>();
    doomed->setName(u"Old test box"_qs);
    doomed->setAddress(u"test.example.org"_qs);
    view.save();
    const auto editor = openEditor(Mode::editing, doomed);
    grabShown(*editor);
    typeName(*editor, u"Old test box (retired)"_qs);
    view.deleteObject(doomed);
    view.save();
    // The message comes on the next turn of the event loop.
    return grabModal([] { test::processEvents(); });
}

// The tags field with "Home, s" typed and its list open: the window with the list drawn where it shows.
QImage drawTagsCompletion()
{
    const auto editor = openEditor(Mode::editing, GalleryData::profile(u"Mail relay"_qs));
    grabShown(*editor);
    TagsEdit &tags = *editor->tagsField();
    tags.setFocus(Qt::OtherFocusReason);
    tags.setText(u"home, s"_qs);
    tags.setCursorPosition(int(tags.text().size()));
    if (!tags.showCompletions())
        return {};
    test::processEvents();
    QWidget *popup = tags.tagCompleter()->popup();
    QImage picture = editor->grab().toImage();
    QPainter painter(&picture);
    painter.drawImage(editor->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab().toImage());
    painter.end();
    popup->hide();
    return picture;
}

} // namespace

std::vector<State> hostSettingsStates()
{
    return {
        {u"editor-window-general"_qs,
         [](GalleryData &) { return drawEditing(u"Build server"_qs, HostSettingsViewController::generalTab); }},
        {u"editor-window-connection"_qs,
         [](GalleryData &) { return drawEditing(u"Build server"_qs, HostSettingsViewController::connectionTab); }},
        {u"editor-window-advanced"_qs,
         [](GalleryData &) { return drawEditing(u"Build server"_qs, HostSettingsViewController::advancedTab); }},
        {u"editor-window-general-dark"_qs, [](GalleryData &) { return drawDark(); }},
        {u"editor-window-new-profile"_qs,
         [](GalleryData &) {
             const auto editor = openEditor(Mode::creating, nullptr, GalleryData::tag(u"work"_qs));
             return grabShown(*editor);
         }},
        {u"editor-window-duplicate"_qs,
         [](GalleryData &) {
             const auto editor = openEditor(Mode::duplicating, GalleryData::profile(u"Staging database"_qs));
             return grabShown(*editor);
         }},
        {u"editor-window-name-blank"_qs,
         [](GalleryData &) {
             const auto editor = openEditor(Mode::editing, GalleryData::profile(u"Grafana"_qs));
             grabShown(*editor);
             typeName(*editor, u"  "_qs);
             editor->saveDocument();
             return grabShown(*editor);
         }},
        {u"editor-window-name-conflict"_qs,
         [](GalleryData &) {
             return drawQuestion(u"Grafana"_qs, [](HostSettingsViewController &editor) {
                 typeName(editor, u"Mail relay"_qs);
                 editor.saveDocument();
             });
         }},
        {u"editor-window-save-changes"_qs,
         [](GalleryData &) {
             return drawQuestion(u"Grafana"_qs, [](HostSettingsViewController &editor) {
                 typeName(editor, u"Grafana (new)"_qs);
                 editor.confirmLeaving(localized("profile.cancel.alert.message"), localized("common.action.save"));
             });
         }},
        {u"editor-window-reconnect"_qs,
         [](GalleryData &) {
             return drawQuestion(GalleryData::liveProfileName(), [](HostSettingsViewController &editor) {
                 // An edit that leaves the live run as it is; Escape answers Don't Reconnect.
                 editor.profile()->setIconName(Profile::builtinIconNames().value(1));
                 editor.saveDocument();
             });
         }},
        {u"editor-window-delete"_qs,
         [](GalleryData &) {
             return drawQuestion(u"Grafana"_qs, [](HostSettingsViewController &editor) { editor.deleteHost(); });
         }},
        {u"editor-window-save-failed"_qs,
         [](GalleryData &) {
             ostore::Store &store = ProfileStack::shared().store();
             store.setSaveHook([](sqlite3 *, const ostore::SaveNotification &) {
                 throw ostore::StoreError(ostore::StoreError::SaveFailed, u"database or disk is full"_qs);
             });
             const QImage picture = drawQuestion(u"Grafana"_qs, [](HostSettingsViewController &editor) {
                 typeName(editor, u"Grafana (new)"_qs);
                 editor.saveDocument();
             });
             store.setSaveHook({});
             return picture;
         }},
        {u"editor-window-deleted-elsewhere"_qs, [](GalleryData &) { return drawDeletedElsewhere(); }},
        {u"editor-window-tags-completion"_qs, [](GalleryData &) { return drawTagsCompletion(); }},
    };
}

} // namespace tarn::gallery
