#pragma once

#include <QListView>

class QMouseEvent;

namespace tarn {

// The list view of the profiles: it marks the drags that start in it, so that their drop is refused.
class ProfileListView : public QListView
{
    Q_OBJECT

public:
    explicit ProfileListView(QWidget *parent = nullptr);

    // A row's name is being edited in place.
    bool isEditingName() const { return state() == EditingState; }
    // Scrolls so that the row of `index` shows with its top `top` pixels below the viewport's (as far as the
    // scroll range allows).
    void keepRowAt(const QModelIndex &index, int top);

protected:
    // Home, End and the page keys land on a profile row: a section header takes no cursor.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void startDrag(Qt::DropActions supportedActions) override;
    // A right click leaves the selection as it is: its menu acts on the clicked row alone.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

} // namespace tarn
