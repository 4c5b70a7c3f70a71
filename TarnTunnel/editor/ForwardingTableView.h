#pragma once

#include <QTableView>
#include <QUuid>

namespace tarn {

class ClickedRowTracker;
class ForwardingTableModel;

// The table of a profile's forwardings: 30-pixel rows, as tall as its rows (at least one) so that the page around it
// scrolls instead, or scrolling inside itself where it is told to; a socket-path address spans its port's cell.
// Columns keep room for their titles and a typical value; a narrower table scrolls sideways inside itself. Editable
// tables reorder by dragging rows within themselves, select what the model asks after each change (else the row
// nearest the first action row), and turn Delete and Backspace into deleteRequested(). Return, Enter and F2 edit the
// current cell; while a cell is edited, Tab and Shift+Tab go on to the next or previous cell that takes an edit,
// across rows, and past the last leave the table. Otherwise the table is one Tab stop: the arrows move inside it.
class ForwardingTableView : public QTableView
{
    Q_OBJECT

public:
    static constexpr int rowHeight = 30;

    explicit ForwardingTableView(QWidget *parent = nullptr);

    void setForwardingModel(ForwardingTableModel *model);
    ForwardingTableModel *forwardingModel() const { return m_model; }
    ClickedRowTracker *clickedRowTracker() const { return m_tracker; }

    // The rows an action applies to (the right-clicked row, else the selection), ascending.
    QList<int> actionRows() const;
    // The row of a single-row action: the right-clicked row, else the current row when selected, else the last
    // selected row; -1 for none.
    int actionRow() const;

    // Selects `row` alone (the last row when past the end) and makes it current; nothing without rows.
    void selectNearestRow(int row);
    // Writes the text of an open cell editor to the model.
    void commitOpenEditor();
    // The height that shows every row without scrolling.
    int fittingHeight() const;
    // Without its header the table is exactly as tall as its rows, none included (the information pane's).
    void setHeaderShown(bool shown);
    // The table grows with its rows as far as its room allows and scrolls inside itself beyond, never shorter than
    // `fewestRows` rows; the controls below it stay in view (the editor's). 0: always exactly as tall as its rows.
    void setScrollsWithin(int fewestRows);
    QSize sizeHint() const override;

signals:
    void deleteRequested();
    void contextMenuRequested(const QPoint &globalPosition);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void applyEditable();
    int columnMinimum(int column) const;
    void fitColumns();
    void updateSpans(int first, int last);
    void updateHeight();
    void restoreSelection(const QList<QUuid> &uuids);
    // The cell that takes an edit after (`step` 1) or before (-1) `from` in reading order; invalid when none does.
    QModelIndex nextEditableCell(const QModelIndex &from, int step) const;

    ForwardingTableModel *m_model = nullptr;
    ClickedRowTracker *m_tracker = nullptr;
    int m_fallbackRow = 0;
    bool m_headerShown = true;
    int m_fewestRows = 0;
};

} // namespace tarn
