#include "RoomRoster.h"

RoomRoster::Changes RoomRoster::apply(const Janus::RoomEvent &event)
{
    Changes changes;
    for (const quint64 uid : event.attendees)
        arrive(uid, changes);
    if (event.joining != 0)
        arrive(event.joining, changes);
    for (const quint64 uid : event.publishers) {
        arrive(uid, changes);
        if (uid != m_selfId && !m_subscribed.contains(uid)) {
            m_subscribed.insert(uid);
            changes.subscribe.append(uid);
        }
    }
    // A participant that stops publishing is offline for the class: it has no other way to be seen or heard.
    if (event.unpublished != 0)
        depart(event.unpublished, changes);
    if (event.leaving != 0)
        depart(event.leaving, changes);
    return changes;
}

void RoomRoster::arrive(quint64 uid, Changes &changes)
{
    if (uid == m_selfId || m_present.contains(uid))
        return;
    m_present.insert(uid);
    changes.joined.append(uid);
}

void RoomRoster::depart(quint64 uid, Changes &changes)
{
    if (m_subscribed.remove(uid))
        changes.unsubscribe.append(uid);
    if (m_present.remove(uid))
        changes.offline.append(uid);
}

void RoomRoster::clear()
{
    m_present.clear();
    m_subscribed.clear();
}
