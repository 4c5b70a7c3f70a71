#include "TarnTunnel/editor/ForwardingCellDelegate.h"

#include "Misc/Color.h"
#include "MiscWidgets/ColorConversion.h"
#include "MiscWidgets/Contrast.h"
#include "TarnTunnel/editor/ForwardingRows.h"
#include "TarnTunnel/editor/ForwardingTableModel.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>

namespace tarn {

namespace {

using Model = ForwardingTableModel;

bool isPortColumn(int column)
{
    return column == Model::bindPortColumn || column == Model::targetPortColumn;
}

} // namespace

QWidget *ForwardingCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
                                              const QModelIndex &index) const
{
    if (!(index.flags() & Qt::ItemIsEditable))
        return nullptr;
    auto *self = const_cast<ForwardingCellDelegate *>(this);
    if (index.column() == Model::typeColumn) {
        auto *box = new QComboBox(parent);
        box->setObjectName(QStringLiteral("forwardingTypeEditor"));
        for (ForwardingType type : {ForwardingType::local, ForwardingType::remote, ForwardingType::dynamic})
            box->addItem(description(type), int(type));
        connect(box, &QComboBox::activated, self, [self, box] { emit self->commitData(box); });
        return box;
    }
    auto *edit = new QLineEdit(parent);
    edit->setFrame(false);
    // The cell's own text is painted below the editor: the editor covers it, also when the cell grows under it.
    edit->setAutoFillBackground(true);
    edit->setObjectName(QStringLiteral("forwardingFieldEditor"));
    edit->setPlaceholderText(index.data(Model::placeholderRole).toString());
    if (isPortColumn(index.column())) {
        // Digits only: an empty field stores 0, which validation marks; out-of-range numbers are kept and marked.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), edit));
    }
    connect(edit, &QLineEdit::textEdited, self, [self, edit] { emit self->commitData(edit); });
    return edit;
}

void ForwardingCellDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *box = qobject_cast<QComboBox *>(editor)) {
        box->setCurrentIndex(box->findData(index.data(Qt::EditRole).toInt()));
        return;
    }
    if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        // The model answers every keystroke with a change of the row: leave the text (and the cursor) alone then.
        const QString text = index.data(Qt::EditRole).toString();
        if (edit->text() != text && !(isPortColumn(index.column()) && edit->text().toInt() == text.toInt()))
            edit->setText(text);
    }
}

void ForwardingCellDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    if (auto *box = qobject_cast<QComboBox *>(editor)) {
        if (box->currentIndex() >= 0 && box->currentData().toInt() != index.data(Qt::EditRole).toInt())
            model->setData(index, box->currentData(), Qt::EditRole);
        return;
    }
    if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
        // Focus leaving an untouched field is no edit: it must not clear the field's mark.
        if (edit->isModified())
            model->setData(index, edit->text(), Qt::EditRole);
    }
}

void ForwardingCellDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (!option->text.isEmpty())
        return;
    option->text = index.data(Model::placeholderRole).toString();
    if (option->text.isEmpty())
        return;
    // Dimmed as a field's placeholder, still readable on the cell's own fill.
    const QVariant fill = index.data(Model::fillColorRole);
    const QColor ground = fill.isValid() ? fill.value<QColor>() : option->palette.color(QPalette::Base);
    option->palette.setColor(QPalette::Text, readableColor(option->palette.color(QPalette::PlaceholderText), ground,
                                                           textContrast));
}

void ForwardingCellDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                  const QModelIndex &) const
{
    editor->setGeometry(option.rect.adjusted(1, 3, -1, -3));
}

void ForwardingCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    const QVariant fill = index.data(Model::fillColorRole);
    if (fill.isValid() && !(option.state & QStyle::State_Selected))
        painter->fillRect(option.rect, fill.value<QColor>());
    if (index.data(Model::hiddenRole).toBool())
        return;
    QStyleOptionViewItem cell = option;
    // The arrow sits centred between the two sides.
    if (index.column() == Model::arrowColumn)
        cell.decorationAlignment = Qt::AlignCenter;
    const bool marked = index.data(Model::markRole).toBool();
    if (marked) {
        // The whole cell's background, then the text beside the mark, never under it.
        QStyleOptionViewItem panel = option;
        initStyleOption(&panel, index);
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);
        cell.rect = textArea(option.rect, true);
    }
    QStyledItemDelegate::paint(painter, cell, index);
    if (!marked)
        return;
    painter->save();
    const QColor red = toQColor(Color::alertRed());
    painter->setPen(QPen(red, 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
    painter->drawImage(markArea(option.rect), invalidDataAlertImage());
    painter->restore();
}

QRect ForwardingCellDelegate::markArea(const QRect &cell)
{
    const QSize size = invalidDataAlertImage().size();
    return {QPoint(cell.right() - size.width() - 3, cell.center().y() - size.height() / 2), size};
}

QRect ForwardingCellDelegate::textArea(const QRect &cell, bool marked)
{
    if (!marked)
        return cell;
    QRect area = cell;
    area.setRight(markArea(cell).left() - 2);
    return area;
}

int ForwardingCellDelegate::portColumnWidth(const QFontMetrics &metrics)
{
    // The largest port and its item margins, beside the mark it may carry.
    return metrics.horizontalAdvance(QStringLiteral("65535")) + 12 + invalidDataAlertImage().width() + 5;
}

} // namespace tarn
