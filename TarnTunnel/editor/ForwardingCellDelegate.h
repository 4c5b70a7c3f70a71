#pragma once

#include <QStyledItemDelegate>

namespace tarn {

// Edits and paints the cells of a forwardings table (ForwardingTableModel): a pop-up of the three types, line edits
// for the addresses and the note, digits only (at most five) for the ports. Every keystroke is written through, so
// the marks and the socket-path layout follow the text while it is typed. Cells are filled with their side's colour;
// a marked field gets a red frame and the alert image.
class ForwardingCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace tarn
