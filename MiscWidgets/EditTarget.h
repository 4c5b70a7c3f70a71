#pragma once

#include <QObject>

class QWidget;

namespace tarn {

// What the window's Edit commands (Copy, Paste, Delete, Rename) do in one pane. A pane makes its target as a
// direct child of its widget; the window's commands act on the target of the pane that holds the focus and follow
// editStateChanged() to enable themselves. Each ability is off unless the pane's target says otherwise.
class EditTarget : public QObject
{
    Q_OBJECT

public:
    // Belongs to `pane`, and stands for it and everything inside it.
    explicit EditTarget(QWidget *pane);

    virtual bool canCopy() const { return false; }
    virtual void copy() {}
    virtual bool canPaste() const { return false; }
    virtual void paste() {}
    virtual bool canDelete() const { return false; }
    virtual void deleteSelection() {}
    virtual bool canRename() const { return false; }
    virtual void rename() {}

signals:
    // One of the abilities may have changed (the selection, the clipboard, the pane's state).
    void editStateChanged();
};

// The target of the innermost pane around `focus` (the widget itself included); none when no pane holds it.
EditTarget *editTargetFor(QWidget *focus);

} // namespace tarn
