// The tag pane's states: the root row selected, a tag selected, a tag's name being edited and a tag's context menu,
// each built on the gallery's store and its session registry.

#include "Gallery.h"
#include "GalleryData.h"
#include "TestSupport.h"

#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/TagListModel.h"
#include "TarnTunnel/mainwindow/TagListWidget.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/session/SessionContainer.h"

#include <QMenu>

#include <memory>

namespace tarn::gallery {

namespace {

// The pane at the size it has in the main window, with the row of the tag `name` selected (none: the root row).
std::unique_ptr<TagListWidget> tagPane(AppEvents &events, const QString &name = {})
{
    auto pane = std::make_unique<TagListWidget>(ProfileStack::shared(), SessionContainer::shared(), events);
    pane->resize(220, 420);
    if (const Tag *tag = name.isEmpty() ? nullptr : GalleryData::tag(name))
        pane->selectTagRow(pane->model()->rowOfTag(tag->uuid()));
    return pane;
}

QImage drawPane(const QString &selected)
{
    AppEvents events;
    const auto pane = tagPane(events, selected);
    return grabShown(*pane);
}

QImage renaming(const QString &name)
{
    AppEvents events;
    const auto pane = tagPane(events, name);
    pane->show();
    test::processEvents();
    pane->renameTag();
    return grabShown(*pane);
}

QImage tagMenu(const QString &name)
{
    AppEvents events;
    const auto pane = tagPane(events, name);
    const std::unique_ptr<QMenu> menu(pane->contextMenuFor(pane->actionRow()));
    if (!menu)
        return {};
    const QImage picture = grabShown(*menu);
    menu->hide();
    return picture;
}

} // namespace

std::vector<State> tagPaneStates()
{
    return {
        {u"tags-root-selected"_qs, [](GalleryData &) { return drawPane({}); }},
        {u"tags-tag-selected"_qs, [](GalleryData &) { return drawPane(u"staging"_qs); }},
        {u"tags-rename"_qs, [](GalleryData &) { return renaming(u"work"_qs); }},
        {u"tags-tag-menu"_qs, [](GalleryData &) { return tagMenu(u"work"_qs); }},
    };
}

} // namespace tarn::gallery
