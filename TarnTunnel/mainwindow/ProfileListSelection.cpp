// The rows of the profile list and their selection: what the commands act on, and the selection set, restored and
// announced.

#include "TarnTunnel/mainwindow/ProfileListWidget.h"

#include "MiscWidgets/ActionRows.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/model/Profile.h"

#include <algorithm>

namespace tarn {

Profile *ProfileListWidget::firstProfile() const
{
    return m_model->firstProfile();
}

namespace {

QList<QUuid> uuidsOf(const std::vector<Profile *> &profiles)
{
    QList<QUuid> uuids;
    for (const auto *profile : profiles) {
        if (!profile->uuid().isNull())
            uuids.append(profile->uuid());
    }
    return uuids;
}

// The selected rows of the one-column list, in order, read from the selection's ranges: asking the selection model
// row by row costs a search of its ranges per row.
QList<int> selectedRowsOf(const QItemSelectionModel &selection)
{
    QList<int> rows;
    for (const QItemSelectionRange &range : selection.selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// How many rows are selected, up to `limit`, counted from the selection's ranges: selectedRows() asks the selection
// model row by row, a search of its ranges per row, which over a library of thousands selected cost seconds.
int selectedRowCount(const QItemSelectionModel &selection, int limit)
{
    int count = 0;
    for (const QItemSelectionRange &range : selection.selection()) {
        count += range.height();
        if (count >= limit)
            return limit;
    }
    return count;
}

} // namespace

std::vector<Profile *> ProfileListWidget::selectedProfiles() const
{
    std::vector<Profile *> profiles;
    for (int row : selectedRowsOf(*m_selection)) {
        if (auto *profile = m_model->profileAt(row))
            profiles.push_back(profile);
    }
    return profiles;
}

int ProfileListWidget::selectionCount() const
{
    // Select All takes the section headers too, and they are no tunnels: a range counts its rows less the headers
    // within it (a handful of sections, so no row is looked at one by one).
    const std::vector<int> &counts = m_model->sectionCounts();
    int count = 0;
    for (const QItemSelectionRange &range : m_selection->selection()) {
        count += range.height();
        for (int section = 0; section < int(counts.size()); ++section) {
            const int header = ProfileListModel::headerRow(counts, section);
            if (header >= range.top() && header <= range.bottom())
                --count;
        }
    }
    return count;
}

QList<int> ProfileListWidget::actionRows() const
{
    return m_tracker->actionRows();
}

std::vector<Profile *> ProfileListWidget::actionProfiles() const
{
    std::vector<Profile *> profiles;
    for (int row : actionRows()) {
        if (auto *profile = m_model->profileAt(row))
            profiles.push_back(profile);
    }
    return profiles;
}

namespace {

// The clicked row when one was clicked and it is not selected, else the current selected row; -1 for none.
int actionRowOf(const QItemSelectionModel &selection, int clicked)
{
    if (clicked >= 0 && !selection.isRowSelected(clicked))
        return clicked;
    const QItemSelection ranges = selection.selection();
    if (ranges.isEmpty())
        return -1;
    const QModelIndex current = selection.currentIndex();
    if (current.isValid() && selection.isRowSelected(current.row()))
        return current.row();
    int lowest = ranges.first().top();
    for (const auto &range : ranges)
        lowest = std::min(lowest, range.top());
    return lowest;
}

} // namespace

int ProfileListWidget::actionRow() const
{
    return m_tracker->clickedRowGone() ? -1 : actionRowOf(*m_selection, m_tracker->clickedRow());
}

Profile *ProfileListWidget::actionProfile() const
{
    const int row = actionRow();
    return row >= 0 && row < m_model->rowCount() ? m_model->profileAt(row) : nullptr;
}

Profile *ProfileListWidget::profileForActionRow() const
{
    if (!m_selection->hasSelection())
        return nullptr;
    return actionProfile();
}

void ProfileListWidget::selectActionRowOnly()
{
    const int row = actionRow();
    if (row >= 0)
        selectRows({row});
}

void ProfileListWidget::selectRows(const QList<int> &rows, bool scroll)
{
    selectSpans(rowSpans(rows), rows.isEmpty() ? -1 : rows.first(), scroll);
}

std::vector<std::pair<int, int>> ProfileListWidget::rowSpans(const QList<int> &rows) const
{
    std::vector<std::pair<int, int>> spans;
    spans.reserve(size_t(rows.size()));
    for (int row : rows) {
        if (m_model->profileAt(row))
            spans.emplace_back(row, row);
    }
    return spans;
}

void ProfileListWidget::joinSelection(const QList<int> &rows)
{
    // Read from the selection's ranges, not row by row: the parts of a large import join a selection that holds
    // every row listed before them.
    std::vector<std::pair<int, int>> spans = rowSpans(rows);
    for (const QItemSelectionRange &range : m_selection->selection())
        spans.emplace_back(range.top(), range.bottom());
    selectSpans(std::move(spans), rows.isEmpty() ? -1 : rows.first(), false);
}

void ProfileListWidget::selectSpans(std::vector<std::pair<int, int>> spans, int current, bool scroll)
{
    GuardedSelectionModel::ProgrammaticSelection programmatic(*m_selection);
    // Neighbouring rows make one range: a selection of thousands of single-row ranges makes every later change of
    // the model and every question to the selection walk them all.
    std::sort(spans.begin(), spans.end());
    QItemSelection selection;
    for (size_t first = 0; first < spans.size();) {
        int bottom = spans[first].second;
        size_t last = first;
        while (last + 1 < spans.size() && spans[last + 1].first <= bottom + 1)
            bottom = std::max(bottom, spans[++last].second);
        selection.append(QItemSelectionRange(m_model->index(spans[first].first), m_model->index(bottom)));
        first = last + 1;
    }
    if (selection.isEmpty()) {
        m_selection->clearSelection();
        return;
    }
    // The view scrolls to a new current row by itself, unless told not to. Without scrolling a current row that is
    // selected already stays: a new one makes a list of changed rows lay out every row at once.
    if (scroll || !m_selection->isSelected(m_selection->currentIndex())) {
        const bool autoScroll = m_view->hasAutoScroll();
        m_view->setAutoScroll(scroll && autoScroll);
        m_selection->setCurrentIndex(m_model->index(current), QItemSelectionModel::NoUpdate);
        m_view->setAutoScroll(autoScroll);
    }
    m_selection->select(selection, QItemSelectionModel::ClearAndSelect);
    if (scroll)
        m_view->scrollTo(m_model->index(current));
}

void ProfileListWidget::addToSelection(const QList<int> &rows)
{
    GuardedSelectionModel::ProgrammaticSelection programmatic(*m_selection);
    QItemSelection selection;
    for (int row : rows) {
        if (m_model->profileAt(row))
            selection.append(QItemSelectionRange(m_model->index(row)));
    }
    if (!selection.isEmpty())
        m_selection->select(selection, QItemSelectionModel::Select);
    const int lowest = lowestSelectedRow();
    if (lowest < 0 || m_selection->currentIndex().row() == lowest)
        return;
    const bool autoScroll = m_view->hasAutoScroll();
    m_view->setAutoScroll(false);
    m_selection->setCurrentIndex(m_model->index(lowest), QItemSelectionModel::NoUpdate);
    m_view->setAutoScroll(autoScroll);
}

void ProfileListWidget::selectNearestRow(int row)
{
    const int rows = m_model->rowCount();
    if (rows == 0)
        return;
    if (row < 0 || row >= rows)
        row = rows - 1;
    while (row >= 0 && m_model->isHeader(row))
        --row;
    if (row < 0) {
        GuardedSelectionModel::ProgrammaticSelection programmatic(*m_selection);
        m_selection->clearSelection();
        return;
    }
    selectRows({row});
}

int ProfileListWidget::restoreSelection(const QList<QUuid> &ids, int fallbackRow)
{
    QList<int> rows;
    for (const QUuid &id : ids) {
        if (const auto row = rowOfProfile(id))
            rows.append(*row);
    }
    if (rows.isEmpty()) {
        selectNearestRow(fallbackRow);
        return fallbackRow;
    }
    std::sort(rows.begin(), rows.end());
    selectRows(rows);
    return rows.first();
}

std::optional<int> ProfileListWidget::rowOfProfile(const QUuid &uuid) const
{
    const int row = m_model->rowOfProfile(uuid);
    return row < 0 ? std::nullopt : std::optional<int>(row);
}

void ProfileListWidget::revealWithSection(const QList<QUuid> &ids)
{
    int first = -1;
    for (const QUuid &id : ids) {
        if (const auto row = rowOfProfile(id); row && (first < 0 || *row < first))
            first = *row;
    }
    if (first < 0)
        return;
    const auto &counts = m_model->sectionCounts();
    const int header = ProfileListModel::headerRow(counts, ProfileListModel::sectionAndRow(counts, first).first);
    // The header first, then the row: where both do not fit, the row wins.
    if (!m_view->isRowHidden(header))
        m_view->scrollTo(m_model->index(header));
    m_view->scrollTo(m_model->index(first));
}

void ProfileListWidget::reloadKeepingSelection()
{
    const QList<QUuid> ids = uuidsOf(selectedProfiles());
    if (!m_model->refetch(m_model->controller().fetchRequest().predicate))
        return;
    updateHiddenHeaders();
    const int row = restoreSelection(ids, 0);
    m_view->scrollTo(m_model->index(row));
}

int ProfileListWidget::lowestSelectedRow() const
{
    int lowest = -1;
    for (const QItemSelectionRange &range : m_selection->selection())
        lowest = lowest < 0 ? range.top() : std::min(lowest, range.top());
    return lowest;
}

QUuid ProfileListWidget::singleSelectedUUID() const
{
    Profile *profile = selectedRowCount(*m_selection, 2) == 1 ? profileForActionRow() : nullptr;
    return profile ? profile->uuid() : QUuid();
}

void ProfileListWidget::postSelectedProfile()
{
    emit m_events.selectedProfileChanged(singleSelectedUUID());
}

std::vector<Profile *> ProfileListWidget::listedProfiles() const
{
    return m_model->profiles();
}

} // namespace tarn
