/*
 * Implements the in-place name editor around a subclass's nameEdit() and indexOfUUID().
 * setModelData() asks the subclass for the row's NameEdit, skips an unchanged name, saves an
 * accepted one and hands a refused one to refuse(). refuse() shows its notice on a zero-delay
 * timer, then reopens the row, found again by uuid, passing the refused text through m_refusedText
 * to the next setEditorData().
 */
#include "TarnTunnel/mainwindow/NameEditorDelegate.h"

#include "MiscWidgets/Prompter.h"
#include "TarnTunnel/mainwindow/MainWindowQuestions.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace tarn {

NameEditorDelegate::NameEditorDelegate(QAbstractItemView *view, QString editorName)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_editorName(std::move(editorName))
{
}

QWidget *NameEditorDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *editor = new QLineEdit(parent);
    editor->setObjectName(m_editorName);
    editor->setFrame(true);
    return editor;
}

void NameEditorDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *line = qobject_cast<QLineEdit *>(editor);
    if (!line)
        return;
    // std::exchange reads and clears the refused text in one step, so only the editor opened right
    // after a refusal starts with it.
    line->setText(m_refusedText ? *std::exchange(m_refusedText, std::nullopt) : index.data(Qt::EditRole).toString());
    line->selectAll();
}

void NameEditorDelegate::setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const
{
    auto *line = qobject_cast<QLineEdit *>(editor);
    const std::optional<NameEdit> edit = line ? nameEdit(index) : std::nullopt;
    if (!edit)
        return;
    const QString name = line->text();
    // An untouched name is neither validated nor saved, so closing the editor without typing never
    // shows a notice.
    if (name == edit->current)
        return;
    const NameValidation validation = edit->validate(name);
    if (validation.ok)
        edit->save(validation.accepted);
    else
        refuse(edit->uuid, name, validation.description);
}

void NameEditorDelegate::refuse(const QUuid &uuid, const QString &text, const QString &message) const
{
    // Asked once the editor has closed: the question's event loop must not run inside the view's commit.
    QPointer<QAbstractItemView> view = m_view;
    QTimer::singleShot(0, m_view, [this, view, uuid, text, message] {
        prompter()->ask(nameRefusedNotice(message), view ? view->window() : nullptr);
        if (!view)
            return;
        // The row is looked up again by uuid because rows may have moved or gone while the notice
        // was open.
        const QModelIndex index = indexOfUUID(uuid);
        if (!index.isValid())
            return;
        m_refusedText = text;
        view->edit(index);
        // The editor took the text at once; a view that opened none leaves nothing for a later edit.
        m_refusedText.reset();
    });
}

} // namespace tarn
