#pragma once

#include "TarnTunnel/mainwindow/ProfileRowText.h"

#include <QStyledItemDelegate>
#include <QUuid>

#include <functional>
#include <optional>

class QAbstractItemView;

namespace tarn {

// Edits the name of a row in place: a line edit that starts with the whole name selected. A changed name is checked
// first; a refused one is shown once the editor has closed, then the row is edited again, starting with the refused
// text; an accepted one is saved.
class NameEditorDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // `editorName` is the object name of the line edits it makes.
    NameEditorDelegate(QAbstractItemView *view, QString editorName);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const final;

protected:
    // The object whose name a row edits: its uuid and name, the check of a new name and the save of an accepted one
    // (both run inside setModelData()).
    struct NameEdit
    {
        QUuid uuid;
        QString current;
        std::function<NameValidation(const QString &name)> validate;
        std::function<void(const QString &accepted)> save;
    };
    // None when the row has no name to edit.
    virtual std::optional<NameEdit> nameEdit(const QModelIndex &index) const = 0;
    // The row of the object with this uuid as the view's model holds it now; invalid once it has gone.
    virtual QModelIndex indexOfUUID(const QUuid &uuid) const = 0;

    QAbstractItemView *view() const { return m_view; }

private:
    void refuse(const QUuid &uuid, const QString &text, const QString &message) const;

    QAbstractItemView *m_view;
    QString m_editorName;
    // The refused text the reopened editor starts with.
    mutable std::optional<QString> m_refusedText;
};

} // namespace tarn
