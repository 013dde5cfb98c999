/*
 * Turns each server room event into changes reported once, keeping presence, listed streams,
 * subscriptions and a waiting queue in step. apply handles arrivals, then publishers, then
 * departures. arrive and depart report only real changes to the present set, so repeated notices
 * produce nothing. consider admits a publisher or queues it once MaxSubscriptions places are
 * taken, and depart hands a freed place to the first in the queue.
 */
#include "RoomRoster.h"

RoomRoster::RoomRoster(quint64 selfId, QSet<quint64> wanted, QStringList videoCodecs)
    : m_selfId(selfId), m_wanted(std::move(wanted)), m_videoCodecs(std::move(videoCodecs))
{
}

RoomRoster::Changes RoomRoster::apply(const Janus::RoomEvent &event)
{
    Changes changes;
    for (const quint64 uid : event.attendees)
        arrive(uid, changes);
    if (event.joining != 0)
        arrive(event.joining, changes);
    for (const quint64 uid : event.publishers) {
        arrive(uid, changes);
        // Skipping ourselves means our own media is never subscribed to.
        if (uid == m_selfId)
            continue;
        // A later listing without streams keeps the ones stored earlier; a new publisher without
        // streams is stored with an empty list, which means everything it sends.
        if (event.streams.contains(uid) || !m_published.contains(uid))
            m_published.insert(uid, event.streams.value(uid));
        consider(uid, changes);
    }
    // A participant that stops publishing is offline for the class: it has no other way to be seen or heard.
    if (event.unpublished != 0)
        depart(event.unpublished, changes);
    if (event.leaving != 0)
        depart(event.leaving, changes);
    return changes;
}

void RoomRoster::consider(quint64 uid, Changes &changes)
{
    if (m_subscribed.contains(uid) || m_waiting.contains(uid))
        return;
    if (!m_wanted.isEmpty() && !m_wanted.contains(uid))
        return;
    const QList<Janus::PublishedStream> &streams = m_published[uid];
    // Such a publisher is neither subscribed nor queued; it is weighed again the next time an
    // event lists it.
    if (!streams.isEmpty() && Janus::receivableMids(streams, m_videoCodecs).isEmpty())
        return; // nothing of it could be played
    if (m_subscribed.size() >= MaxSubscriptions) {
        m_waiting.append(uid);
        return;
    }
    m_subscribed.insert(uid);
    changes.subscribe.append(uid);
}

QStringList RoomRoster::mids(quint64 uid) const
{
    return Janus::receivableMids(m_published.value(uid), m_videoCodecs);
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
    m_published.remove(uid);
    m_waiting.removeOne(uid);
    if (m_subscribed.remove(uid)) {
        changes.unsubscribe.append(uid);
        // A place is free for the first publisher that waited for one.
        if (!m_waiting.isEmpty())
            consider(m_waiting.takeFirst(), changes);
    }
    // Offline is reported only for someone reported joined, so our own id never appears here.
    if (m_present.remove(uid))
        changes.offline.append(uid);
}

void RoomRoster::clear()
{
    // The own id, wanted set and codecs stay as they were.
    m_present.clear();
    m_published.clear();
    m_subscribed.clear();
    m_waiting.clear();
}
