#pragma once

class QAbstractItemModel;
class QListView;

namespace tarn {

class ClickedRowTracker;
class GuardedSelectionModel;

// What the profile list and the tag pane set up alike on their views: rows elided to the width they get and laid out
// again at each resize (never sideways scrolling), no edit triggers (a rename is a command), a context menu of their
// own, drops that copy; then a guarded selection and a tracker of the clicked row, both parented to the view. Drags
// and the drop indicator stay each caller's.
void setUpPaneView(QListView *view, QAbstractItemModel *model, GuardedSelectionModel *&selection,
                   ClickedRowTracker *&tracker);

} // namespace tarn
