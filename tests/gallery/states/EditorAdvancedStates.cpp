#include "EditorAdvancedStates.h"

#include "Platform/ObjectStore/Context.h"
#include "TarnTunnel/editor/AdvancedEditingViewController.h"
#include "TarnTunnel/model/Profile.h"

#include <QColor>
#include <QItemSelectionModel>

namespace tarn::gallery {

namespace {

using namespace Qt::StringLiterals;

// The tab at the size of the editor's pane, over a new profile of `editor` that `prepare` may change.
std::unique_ptr<QWidget> advancedTab(ostore::Context &editor, const std::function<void(Profile &)> &prepare,
                                     const QString &selectedOption = {}, const QString &topOption = {})
{
    auto *profile = editor.insert<Profile>();
    profile->setName(u"Staging database"_s);
    profile->setAddress(u"db.staging.example.org"_s);
    if (prepare)
        prepare(*profile);
    auto tab = std::make_unique<AdvancedEditingViewController>();
    tab->resize(820, 560);
    tab->setProfile(profile);
    if (!selectedOption.isEmpty()) {
        const QModelIndex row = tab->model().indexOfOption(selectedOption);
        tab->treeView().selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        tab->treeView().scrollTo(row);
    }
    if (!topOption.isEmpty()) {
        tab->resize(820, 1000);
        tab->treeView().scrollTo(tab->model().indexOfOption(topOption), QAbstractItemView::PositionAtTop);
    }
    return tab;
}

void multiplexed(Profile &profile)
{
    TextDictionary options = profile.safeOptions();
    options.insert(u"ControlMaster"_s, u"auto"_s);
    options.insert(u"ProxyJump"_s, u"bastion.example.org:2222"_s);
    options.insert(u"IdentitiesOnly"_s, u"yes"_s);
    profile.setSafeOptions(options);
}

} // namespace

QPalette advancedStatesDarkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    palette.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xea));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    palette.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x29));
    palette.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xea));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    palette.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xea));
    palette.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xd0));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x96));
    return palette;
}

std::vector<EditorAdvancedState> editorAdvancedStates()
{
    std::vector<EditorAdvancedState> states;
    for (const bool dark : {false, true}) {
        const QString appearance = dark ? u"-dark"_s : u"-light"_s;
        states.push_back({u"editor-advanced-new-profile"_s + appearance, dark,
                          [](ostore::Context &editor) { return advancedTab(editor, {}); }});
        states.push_back({u"editor-advanced-help-selected"_s + appearance, dark, [](ostore::Context &editor) {
                              return advancedTab(editor, {}, u"ServerAliveInterval"_s);
                          }});
        states.push_back({u"editor-advanced-multiplexed"_s + appearance, dark,
                          [](ostore::Context &editor) { return advancedTab(editor, multiplexed, {}, u"ProxyJump"_s); }});
    }
    return states;
}

} // namespace tarn::gallery
