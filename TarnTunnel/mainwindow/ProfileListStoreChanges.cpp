// The profile list's selection kept across changes of the store: the user's own changes select what they make,
// and any other change leaves the selection and the scroll position where the user had them.

#include "TarnTunnel/mainwindow/ProfileListWidget.h"

#include "MiscWidgets/ActionRows.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/model/Profile.h"

#include <algorithm>

namespace tarn {

ProfileListWidget::OwnChange::OwnChange(ProfileListWidget &list)
    : m_list(&list)
{
    ++list.m_ownChanges;
}

ProfileListWidget::OwnChange::~OwnChange()
{
    if (m_list)
        --m_list->m_ownChanges;
}

void ProfileListWidget::setMadeElsewhere(QSet<QUuid> uuids)
{
    m_madeElsewhere = std::move(uuids);
    m_joinArrivals = false;
}

void ProfileListWidget::storeChangeBegins()
{
    // The selection model carries the selected rows through the change's insertions and removals by itself; only
    // the selected rows the change removes are noted, as a move is a removal and an insertion. Nothing here walks
    // every selected row: a selection may hold the whole library.
    m_applyingChange = true;
    m_removedSelection.clear();
    m_hadSelection = m_selection->hasSelection();
    m_announcedBefore = singleSelectedUUID();
    const int clicked = m_tracker->clickedRowGone() ? -1 : m_tracker->clickedRow();
    m_fallbackRow = clicked >= 0 && !m_selection->isRowSelected(clicked) ? clicked
                                                                         : std::max(lowestSelectedRow(), 0);
    m_scrollAnchor.reset();
    // The later parts of an import join its selection and are not anchored: the anchor's place would lay out
    // every row once more in each part's turn.
    const QModelIndex current = m_joinArrivals ? QModelIndex() : m_selection->currentIndex();
    const Profile *anchored = current.isValid() && m_selection->isSelected(current) ? m_model->profileAt(current.row())
                                                                                    : nullptr;
    const QRect shown = anchored ? m_view->visualRect(current) : QRect();
    if (anchored && shown.isValid() && m_view->viewport()->rect().intersects(shown)) {
        const Profile *below = nullptr;
        for (int row = current.row() + 1; row < m_model->rowCount() && !below; ++row)
            below = m_model->profileAt(row);
        m_scrollAnchor = ScrollAnchor{anchored->uuid(), below ? below->uuid() : QUuid(), shown.top()};
    }
}

void ProfileListWidget::keepAnchoredRowInPlace()
{
    const std::optional<ScrollAnchor> anchor = std::exchange(m_scrollAnchor, std::nullopt);
    const std::optional<int> row = anchor ? rowOfProfile(anchor->profile) : std::nullopt;
    if (!row)
        return;
    // Moved itself (renamed, pinned): the row goes where it sorts, and the view stays where it was.
    if (!anchor->below.isNull()) {
        const std::optional<int> below = rowOfProfile(anchor->below);
        for (int between = *row + 1; below && between < *below; ++between) {
            if (m_model->profileAt(between))
                return;
        }
        if (below && *below < *row)
            return;
    }
    m_view->keepRowAt(m_model->index(*row), anchor->top);
}

void ProfileListWidget::noteRemovedSelection(int first, int last)
{
    if (!m_applyingChange)
        return;
    for (const QItemSelectionRange &range : m_selection->selection()) {
        for (int row = std::max(range.top(), first); row <= std::min(range.bottom(), last); ++row) {
            if (const Profile *profile = m_model->profileAt(row))
                m_removedSelection.append(profile->uuid());
        }
    }
}

bool ProfileListWidget::isOwnArrival(int row) const
{
    // Saved objects that arrive are others' (a merge brings them saved); the user's own insert into the view
    // context is unsaved while its change is told.
    const Profile *profile = m_model->profileAt(row);
    if (!profile)
        return false;
    return (m_ownChanges > 0 && profile->isInserted() && profile->context() == &m_model->context())
           || m_madeElsewhere.contains(profile->uuid())
           || (!m_madeProfile.isNull() && profile->uuid() == m_madeProfile);
}

void ProfileListWidget::storeChangeApplied(const QList<int> &inserted)
{
    updateHiddenHeaders();
    QList<int> made;
    for (int row : inserted) {
        if (isOwnArrival(row))
            made.append(row);
    }
    if (!made.isEmpty()) {
        // Profiles made elsewhere arrive in parts (an import's save is merged a part per turn): each part joins the
        // selection that the first one made, and only the first scrolls.
        if (m_joinArrivals)
            joinSelection(made);
        else
            selectRows(made);
        m_joinArrivals = !m_madeElsewhere.isEmpty();
    } else {
        // The selected profiles keep their selection wherever the change moved them, the lowest of them the current
        // row; the view does not scroll.
        QList<int> moved;
        bool deletedByUser = false;
        for (const QUuid &id : std::as_const(m_removedSelection)) {
            if (const auto row = rowOfProfile(id))
                moved.append(*row);
            else if (m_ownChanges > 0)
                deletedByUser = true;
        }
        m_removedSelection.clear();
        if (!moved.isEmpty() || m_selection->hasSelection())
            addToSelection(moved);
        else if (deletedByUser)
            selectNearestRow(m_fallbackRow);
        else if (m_hadSelection)
            selectRows({});
    }
    m_applyingChange = false;
    if (made.isEmpty())
        keepAnchoredRowInPlace();
    if (singleSelectedUUID() != m_announcedBefore)
        postSelectedProfile();
    updateActions();
}

} // namespace tarn
