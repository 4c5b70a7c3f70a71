#pragma once

#include <QObject>

class QAction;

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

// A target whose commands are a pane's own actions: each ability is its action's enabled state and each command
// triggers it; an ability without an action is off. The pane calls changed() after it has updated its actions.
class ActionEditTarget : public EditTarget
{
    Q_OBJECT

public:
    struct Actions
    {
        QAction *copy = nullptr;
        QAction *paste = nullptr;
        QAction *deleteSelection = nullptr;
        QAction *rename = nullptr;
    };

    ActionEditTarget(QWidget *pane, Actions actions);

    bool canCopy() const override { return isOn(m_actions.copy); }
    void copy() override { run(m_actions.copy); }
    bool canPaste() const override { return isOn(m_actions.paste); }
    void paste() override { run(m_actions.paste); }
    bool canDelete() const override { return isOn(m_actions.deleteSelection); }
    void deleteSelection() override { run(m_actions.deleteSelection); }
    bool canRename() const override { return isOn(m_actions.rename); }
    void rename() override { run(m_actions.rename); }

    void changed() { emit editStateChanged(); }

private:
    static bool isOn(const QAction *action);
    static void run(QAction *action);

    Actions m_actions;
};

// The target of the innermost pane around `focus` (the widget itself included); none when no pane holds it.
EditTarget *editTargetFor(QWidget *focus);

} // namespace tarn
