#pragma once

#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPersistentModelIndex>

class QAbstractItemView;
class QItemSelectionModel;

namespace tarn {

// The rows that a table or outline action applies to: the clicked row alone when a row was clicked (`clickedRow`
// is not -1) and it is not selected, else the selected rows in ascending order. Rows count under `parent`.
QList<int> actionRows(const QItemSelectionModel &selection, int clickedRow, const QModelIndex &parent = {});

// The clicked row of an item view: the row under the pointer while a context menu opened by the mouse is handled,
// -1 at every other time. It is cleared only once the menu has closed and its chosen action has run, so a menu
// action acts on the clicked row and a keyboard shortcut on the selection.
class ClickedRowTracker : public QObject
{
public:
    // Watches the view's viewport; belongs to the view.
    explicit ClickedRowTracker(QAbstractItemView *view);

    int clickedRow() const;
    QModelIndex clickedIndex() const { return m_clicked; }
    // The clicked row was removed while its menu was open: its actions have no row, never the selection's.
    bool clickedRowGone() const { return m_clickedOnRow && !m_clicked.isValid(); }
    // actionRows() over the view's selection under its root; none once the clicked row has gone.
    QList<int> actionRows() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractItemView *m_view;
    QPersistentModelIndex m_clicked;
    bool m_clickedOnRow = false;
    bool m_delivering = false;
};

} // namespace tarn
