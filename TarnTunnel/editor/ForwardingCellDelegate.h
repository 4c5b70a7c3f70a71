#pragma once

#include <QStyledItemDelegate>

namespace tarn {

// Edits and paints the cells of a forwardings table (ForwardingTableModel): a pop-up of the three types, line edits
// for the addresses and the note, digits only (at most five) for the ports. Every keystroke is written through, so
// the marks and the socket-path layout follow the text while it is typed. Cells are filled with their side's colour;
// a marked field gets a red frame and the alert image. Empty address and port cells, and their editors, say what they
// hold.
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

protected:
    // An empty address or port cell shows what it holds, in the placeholder colour.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

public:

    // Where a marked cell shows the alert image, and where its text goes: beside the image, never under it.
    static QRect markArea(const QRect &cell);
    static QRect textArea(const QRect &cell, bool marked);
    // A port column's width: room for five digits and the alert image.
    static int portColumnWidth(const QFontMetrics &metrics);
};

} // namespace tarn
