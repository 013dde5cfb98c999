/*
 * Keeps a list of observers, each with a guarded receiver, a name, a handler and an increasing id,
 * and calls the matching handlers in the order they registered. post() delivers at once on the
 * centre's own thread and otherwise queues the delivery to that thread. Observers whose receiver
 * has been destroyed are dropped by the removal calls and after each delivery.
 */
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter(QObject *parent) : QObject(parent)
{
    // Moving to the application's thread makes posts from other threads queue to it. A centre
    // created before the application exists stays on the thread that created it.
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
}

void NotificationCenter::addObserver(QObject *receiver, const QString &name, Handler handler)
{
    if (!receiver || !handler)
        return;
    // Ids start at 1 and grow, so deliver() can find an observer again by id after the list has
    // changed.
    m_observers.push_back(Observer{receiver, name, std::move(handler), m_nextId++});
}

void NotificationCenter::removeObserver(QObject *receiver)
{
    // QPointer turns null when a receiver is destroyed, so each removal also purges those dead
    // entries.
    std::erase_if(m_observers, [receiver](const Observer &o) { return o.receiver == receiver || !o.receiver; });
}

void NotificationCenter::removeObserver(QObject *receiver, const QString &name)
{
    std::erase_if(m_observers,
                  [&](const Observer &o) { return (o.receiver == receiver && o.name == name) || !o.receiver; });
}

void NotificationCenter::post(const QString &name, const QVariant &object)
{
    Notification notification{name, object};
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, notification] { deliver(notification); }, Qt::QueuedConnection);
        return;
    }
    deliver(notification);
}

void NotificationCenter::deliver(const Notification &notification)
{
    // Observers may add or remove observers while being called: take the ids first, then look each one up.
    std::vector<quint64> ids;
    for (const Observer &o : m_observers) {
        if (o.name == notification.name && o.receiver)
            ids.push_back(o.id);
    }
    for (quint64 id : ids) {
        auto it = std::find_if(m_observers.begin(), m_observers.end(), [id](const Observer &o) { return o.id == id; });
        if (it == m_observers.end() || !it->receiver)
            continue;
        Handler handler = it->handler; // the observer may remove itself while running
        handler(notification);
    }
    // Dead entries are purged only here, after the loop, so the list is not reordered while ids
    // are being looked up.
    std::erase_if(m_observers, [](const Observer &o) { return !o.receiver; });
}
