#pragma once

#include <QItemSelectionModel>

#include <functional>

class QAbstractItemView;

namespace tarn {

// A selection model whose user-driven changes first ask a guard (an open editor that must agree to be left). The
// guard is asked once per gesture, before the mouse press or the key reaches a watched view, so a question it asks
// never runs inside the view's own handling nor inside select(). A refused gesture is dropped whole (press, moves,
// release), and while it lasts no selection change that is not programmatic gets through.
class GuardedSelectionModel : public QItemSelectionModel
{
    Q_OBJECT

public:
    // True lets the gesture through.
    using Guard = std::function<bool()>;

    explicit GuardedSelectionModel(QAbstractItemModel *model, QObject *parent = nullptr);

    // No guard lets every gesture through.
    void setGuard(Guard guard) { m_guard = std::move(guard); }

    // Makes this the view's selection model and filters the user's input to the view and its viewport.
    void watch(QAbstractItemView *view);

    // The application's own selection changes: while one lives, the guard is never asked and nothing is dropped.
    class ProgrammaticSelection
    {
    public:
        explicit ProgrammaticSelection(GuardedSelectionModel &model);
        ~ProgrammaticSelection();
        ProgrammaticSelection(const ProgrammaticSelection &) = delete;
        ProgrammaticSelection &operator=(const ProgrammaticSelection &) = delete;

    private:
        GuardedSelectionModel &m_model;
    };

    bool isProgrammatic() const { return m_programmatic > 0; }

    void select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override;
    void select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command) override;
    void setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command) override;
    void clear() override;
    void clearCurrentIndex() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isDropping() const { return m_refusedGesture && !isProgrammatic(); }
    bool allows();

    Guard m_guard;
    int m_programmatic = 0;
    // A refused press until its last button is released.
    bool m_refusedGesture = false;
    // The answer to the last press, and whether its double click may still come.
    bool m_pressAllowed = true;
    bool m_pressPending = false;
    // The answer for the held key's auto-repeats.
    bool m_keyAllowed = true;
};

} // namespace tarn
