#pragma once

// Pure helpers for the media server's signalling: the requests we send, the replies and plugin events we
// read, the error codes we map, and the SDP edits the connections need. No I/O and no GStreamer here, so a
// table of cases tests them.

#include "RtcEngineKit.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace Janus {

inline constexpr const char *VideoRoomPlugin = "janus.plugin.videoroom";
inline constexpr const char *EchoTestPlugin = "janus.plugin.echotest";

// The error event code for a refused video-room join: wrong pin, uid in use, no such room, else a general one.
RtcErrorCode joinErrorCode(int videoRoomErrorCode);

// Room ids are texts on our server; a participant id is a text of decimal digits that is our uid.
// Returns 0 for anything that is not a positive decimal number (a number value is accepted too).
quint64 participantId(const QJsonValue &value);

// Requests, each with a new transaction; the session adds the API secret when it sends them.
QJsonObject createSessionRequest();
QJsonObject attachRequest(quint64 sessionId, const QString &plugin);
QJsonObject messageRequest(quint64 sessionId, quint64 handleId, const QJsonObject &body, const QJsonObject &jsep = {});
QJsonObject trickleRequest(quint64 sessionId, quint64 handleId, int mlineIndex, const QString &candidate);
QJsonObject trickleCompletedRequest(quint64 sessionId, quint64 handleId);
QJsonObject keepAliveRequest(quint64 sessionId);
QJsonObject detachRequest(quint64 sessionId, quint64 handleId);
QJsonObject destroySessionRequest(quint64 sessionId);

// Video-room bodies.
QJsonObject publisherJoinBody(const QString &room, const QString &pin, quint64 uid);
QJsonObject publishBody();
// Subscribes to the feed's streams of those mids, or to all of them when none is named.
QJsonObject subscriberJoinBody(const QString &room, const QString &pin, quint64 feed, const QStringList &mids = {});
QJsonObject startBody();
QJsonObject leaveBody();

QJsonObject jsep(const QString &type, const QString &sdp);

// One message from the server, as far as the engine reads it.
struct Message
{
    QString kind;        // "success", "error", "ack", "event", "webrtcup", "hangup", "media", "trickle", ...
    QString transaction; // empty for unsolicited events
    quint64 sessionId = 0;
    quint64 senderId = 0; // the handle an event belongs to
    quint64 dataId = 0;   // "data"."id" of a success reply (a new session or handle)
    int errorCode = 0;    // core error ("error"."code")
    QString errorReason;
    QJsonObject pluginData; // "plugindata"."data"
    QString jsepType;
    QString jsepSdp;
    QJsonObject candidate; // "candidate" of a server trickle
    bool valid = false;
};
Message parseMessage(const QByteArray &text);

// One stream of a publisher as the server lists it.
struct PublishedStream
{
    QString type; // "audio", "video" or "data"
    QString mid;
    QString codec; // "opus", "vp8", "vp9", "h264", ...
    bool disabled = false;

    bool operator==(const PublishedStream &) const = default;
};

// What a video-room plugin event says.
struct RoomEvent
{
    enum class Kind
    {
        Invalid,
        Joined,    // our publisher join succeeded
        Attached,  // our subscriber join succeeded (with an offer)
        Event,     // an update: publishers, joining, leaving, unpublished, configured, started
        Destroyed, // the room is gone
        Error,
    };
    Kind kind = Kind::Invalid;
    quint64 selfId = 0;
    QList<quint64> publishers;                      // publishers listed (already in the room, or new)
    QHash<quint64, QList<PublishedStream>> streams; // what each listed publisher sends, when the server says
    QList<quint64> attendees;                       // participants in the room that do not publish
    quint64 joining = 0;
    quint64 leaving = 0;
    quint64 unpublished = 0;
    bool configured = false;
    int errorCode = 0;
    QString error;
};
RoomEvent parseRoomEvent(const QJsonObject &pluginData);

// The mids of the streams we can receive of those a publisher lists: Opus audio, and video in one of the
// given codecs. Empty when there is none, so nothing is subscribed that would only fail to decode.
QStringList receivableMids(const QList<PublishedStream> &streams, const QStringList &videoCodecs);

// The answer to a subscriber offer, made passive so that the server acts as the DTLS client: a lost first
// handshake packet is then resent by the side that has the shorter retransmission timer.
QString withPassiveSetup(const QString &sdp);
// Whether an answer refused one of the media sections (port 0), which otherwise fails silently later.
bool rejectsMediaSection(const QString &sdp);

} // namespace Janus
