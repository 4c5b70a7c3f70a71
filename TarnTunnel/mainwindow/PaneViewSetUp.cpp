/*
 * Applies the shared list settings to `view`, then creates the guarded selection over `model`,
 * makes it watch the view and creates the clicked-row tracker, handing both back through the
 * reference parameters.
 */
#include "TarnTunnel/mainwindow/PaneViewSetUp.h"

#include "MiscWidgets/ActionRows.h"
#include "MiscWidgets/GuardedSelectionModel.h"

#include <QListView>

namespace tarn {

void setUpPaneView(QListView *view, QAbstractItemModel *model, GuardedSelectionModel *&selection,
                   ClickedRowTracker *&tracker)
{
    view->setUniformItemSizes(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setResizeMode(QListView::Adjust);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setAcceptDrops(true);
    view->setDefaultDropAction(Qt::CopyAction);
    selection = new GuardedSelectionModel(model, view);
    selection->watch(view);
    tracker = new ClickedRowTracker(view);
}

} // namespace tarn
