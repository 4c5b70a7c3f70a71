#pragma once

#include <QEvent>
#include <QObject>

namespace tarn::bench {

// Counts the events of one type that reach the objects it is installed on as an event filter (on the application:
// the whole program's).
class EventCounter : public QObject
{
public:
    explicit EventCounter(QEvent::Type type)
        : m_type(type)
    {
    }

    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == m_type)
            ++count;
        return QObject::eventFilter(watched, event);
    }

private:
    QEvent::Type m_type;
};

} // namespace tarn::bench
