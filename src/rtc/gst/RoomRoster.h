#pragma once

// Pure bookkeeping of who is in the room and whose media we receive, turned into the engine's events. The
// server tells the same thing more than once (a publisher is listed when it joins and again when it
// publishes; a leaving publisher is both unpublished and leaving), so every change is reported once.

#include "JanusProtocol.h"

#include <QList>
#include <QSet>

class RoomRoster
{
public:
    struct Changes
    {
        QList<quint64> joined;      // didJoinedOfUid
        QList<quint64> subscribe;   // open a subscriber connection
        QList<quint64> unsubscribe; // close its subscriber connection
        QList<quint64> offline;     // didOfflineOfUid

        bool isEmpty() const
        {
            return joined.isEmpty() && subscribe.isEmpty() && unsubscribe.isEmpty() && offline.isEmpty();
        }
    };

    explicit RoomRoster(quint64 selfId = 0) : m_selfId(selfId) {}

    Changes apply(const Janus::RoomEvent &event);
    // Everyone is gone (we left): nothing is reported, the lists are emptied.
    void clear();

    bool isPresent(quint64 uid) const { return m_present.contains(uid); }
    QList<quint64> present() const { return m_present.values(); }
    bool isSubscribed(quint64 uid) const { return m_subscribed.contains(uid); }

private:
    void arrive(quint64 uid, Changes &changes);
    void depart(quint64 uid, Changes &changes);

    quint64 m_selfId = 0;
    QSet<quint64> m_present;
    QSet<quint64> m_subscribed;
};
