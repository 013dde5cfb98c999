#pragma once

// Pure bookkeeping of who is in the room and whose media we receive, turned into the engine's events. The
// server tells the same thing more than once (a publisher is listed when it joins and again when it
// publishes; a leaving publisher is both unpublished and leaving), so every change is reported once.
// Each received publisher costs a connection of its own (threads, sockets), so only the participants the
// lesson names are received when it names them, never more than a few in any case, and of each only the
// streams we can decode.

#include "JanusProtocol.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

class RoomRoster
{
public:
    static constexpr int MaxSubscriptions = 6;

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

    // wanted: the only publishers received (none: any, up to the limit); videoCodecs: those we can decode.
    explicit RoomRoster(quint64 selfId = 0, QSet<quint64> wanted = {},
                        QStringList videoCodecs = {QStringLiteral("vp8")});

    Changes apply(const Janus::RoomEvent &event);
    // Everyone is gone (we left): nothing is reported, the lists are emptied.
    void clear();

    bool isPresent(quint64 uid) const { return m_present.contains(uid); }
    QList<quint64> present() const { return m_present.values(); }
    bool isSubscribed(quint64 uid) const { return m_subscribed.contains(uid); }
    // The streams to ask for of a subscribed publisher; empty: all it sends (it listed none).
    QStringList mids(quint64 uid) const;

private:
    void arrive(quint64 uid, Changes &changes);
    void depart(quint64 uid, Changes &changes);
    void consider(quint64 uid, Changes &changes);

    quint64 m_selfId = 0;
    QSet<quint64> m_wanted;
    QStringList m_videoCodecs;
    QSet<quint64> m_present;
    QHash<quint64, QList<Janus::PublishedStream>> m_published; // publishers, with the streams they listed
    QSet<quint64> m_subscribed;
    QList<quint64> m_waiting; // publishers beyond the limit, in the order they came
};
