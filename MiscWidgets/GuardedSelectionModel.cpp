#include "MiscWidgets/GuardedSelectionModel.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>

namespace tarn {

namespace {

// The keys with which an item view moves its current row or changes its selection.
bool movesSelection(const QKeyEvent &event, const QAbstractItemView &view)
{
    if (event.matches(QKeySequence::SelectAll))
        return true;
    switch (event.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Space:
    case Qt::Key_Select:
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return view.tabKeyNavigation();
    default:
        break;
    }
    // Typing a letter jumps to the row that starts with it.
    const QString text = event.text();
    const bool commandModifier = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return !commandModifier && !text.isEmpty() && text.at(0).isPrint();
}

// Whether buttons other than the event's own are down (some senders count a released button as still held).
bool otherButtonsHeld(const QEvent *event)
{
    const auto *mouse = static_cast<const QMouseEvent *>(event);
    return (mouse->buttons() & ~mouse->button()) != Qt::NoButton;
}

} // namespace

GuardedSelectionModel::GuardedSelectionModel(QAbstractItemModel *model, QObject *parent)
    : QItemSelectionModel(model, parent)
{
}

void GuardedSelectionModel::watch(QAbstractItemView *view)
{
    view->setSelectionModel(this);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
}

GuardedSelectionModel::ProgrammaticSelection::ProgrammaticSelection(GuardedSelectionModel &model)
    : m_model(model)
{
    ++m_model.m_programmatic;
}

GuardedSelectionModel::ProgrammaticSelection::~ProgrammaticSelection()
{
    --m_model.m_programmatic;
}

bool GuardedSelectionModel::allows()
{
    return isProgrammatic() || !m_guard || m_guard();
}

bool GuardedSelectionModel::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Another button pressed during a refused gesture belongs to it; a press with no other button held starts
        // a new gesture even when the last release went elsewhere.
        if (m_refusedGesture && otherButtonsHeld(event))
            return !isProgrammatic();
        m_pressAllowed = allows();
        m_pressPending = true;
        m_refusedGesture = !m_pressAllowed;
        return m_refusedGesture;
    case QEvent::MouseButtonDblClick:
        // The second press of a double click comes as a press and then this event: one gesture, one answer. A
        // double click that comes alone is a gesture of its own.
        if (!m_pressPending)
            m_pressAllowed = allows();
        m_pressPending = false;
        m_refusedGesture = !m_pressAllowed;
        return m_refusedGesture;
    case QEvent::MouseMove:
        return isDropping();
    case QEvent::MouseButtonRelease:
        m_pressPending = false;
        if (!m_refusedGesture)
            return false;
        if (!otherButtonsHeld(event))
            m_refusedGesture = false;
        return !isProgrammatic();
    case QEvent::KeyPress: {
        auto *view = qobject_cast<QAbstractItemView *>(watched);
        auto *key = static_cast<QKeyEvent *>(event);
        if (!view || !movesSelection(*key, *view))
            return false;
        if (!key->isAutoRepeat())
            m_keyAllowed = allows();
        return !m_keyAllowed && !isProgrammatic();
    }
    default:
        return false;
    }
}

void GuardedSelectionModel::select(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    if (!isDropping())
        QItemSelectionModel::select(index, command);
}

void GuardedSelectionModel::select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command)
{
    if (!isDropping())
        QItemSelectionModel::select(selection, command);
}

void GuardedSelectionModel::setCurrentIndex(const QModelIndex &index, QItemSelectionModel::SelectionFlags command)
{
    if (!isDropping())
        QItemSelectionModel::setCurrentIndex(index, command);
}

void GuardedSelectionModel::clear()
{
    if (!isDropping())
        QItemSelectionModel::clear();
}

void GuardedSelectionModel::clearCurrentIndex()
{
    if (!isDropping())
        QItemSelectionModel::clearCurrentIndex();
}

} // namespace tarn
