/*
 * Builds the JSON requests sent to the media server and reads its replies and video-room events
 * into plain structs, with no I/O. Every request starts from request(), which sets its kind and a
 * new transaction; sessionRequest and handleRequest then add the session id and the handle id in
 * turn. Incoming text goes through parseMessage, and a message's plugin data through
 * parseRoomEvent, whose per-publisher stream lists receivableMids filters before a subscription is
 * asked for. Ids are read through idValue or participantId, and both give 0 for anything that
 * names no id, so 0 means "none" in every parsed field.
 */
#include "JanusProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cmath>

namespace Janus {

namespace {
QString newTransaction()
{
    // A random 64-bit value written in base 36, so at most 13 characters long; each call draws a
    // new one.
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

QJsonObject request(const QString &kind)
{
    return QJsonObject{{QStringLiteral("janus"), kind}, {QStringLiteral("transaction"), newTransaction()}};
}

QJsonObject sessionRequest(const QString &kind, quint64 sessionId)
{
    QJsonObject object = request(kind);
    // Ids are written as JSON numbers, that is as doubles, which hold an integer exactly only
    // below 2^53; idValue's comment says the server's ids stay below that.
    object.insert(QStringLiteral("session_id"), double(sessionId));
    return object;
}

QJsonObject handleRequest(const QString &kind, quint64 sessionId, quint64 handleId)
{
    QJsonObject object = sessionRequest(kind, sessionId);
    object.insert(QStringLiteral("handle_id"), double(handleId));
    return object;
}

quint64 idValue(const QJsonValue &value)
{
    // The server's ids are integers below 2^53, as it sends them to JavaScript clients too. Anything else names
    // nothing, and a number at or beyond 2^64 has no 64-bit value at all (converting it is undefined).
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    constexpr double TwoToThe64 = 18446744073709551616.0;
    // The test is negated so that NaN fails too, since every comparison with NaN is false; 0 and
    // negatives fail the lower bound. Examples: 3.5 fails the trunc check, 1e20 fails the upper
    // bound, 42.0 gives 42.
    if (!(number >= 1 && number < TwoToThe64) || std::trunc(number) != number)
        return 0;
    return quint64(number);
}

QList<quint64> idList(const QJsonArray &array)
{
    QList<quint64> ids;
    for (const QJsonValue &entry : array) {
        // Entries whose "id" is missing or names no participant are skipped, so the list can be
        // shorter than the array.
        const quint64 id = participantId(entry.toObject().value(QStringLiteral("id")));
        if (id != 0)
            ids.append(id);
    }
    return ids;
}

QList<PublishedStream> streamList(const QJsonArray &array)
{
    QList<PublishedStream> streams;
    for (const QJsonValue &entry : array) {
        const QJsonObject object = entry.toObject();
        PublishedStream stream;
        stream.type = object.value(QStringLiteral("type")).toString();
        stream.mid = object.value(QStringLiteral("mid")).toString();
        // Lower-cased so that a codec the server writes as "VP8" still matches "vp8" in
        // receivableMids.
        stream.codec = object.value(QStringLiteral("codec")).toString().toLower();
        stream.disabled = object.value(QStringLiteral("disabled")).toBool();
        // A stream without a mid cannot be named in a subscriber join, so it is left out of the
        // list.
        if (!stream.mid.isEmpty())
            streams.append(stream);
    }
    return streams;
}
} // namespace

RtcErrorCode joinErrorCode(int videoRoomErrorCode)
{
    switch (videoRoomErrorCode) {
    case 433: // unauthorized: wrong pin
        return RtcErrorInvalidChannelKey;
    case 436: // id exists
        return RtcErrorUidInUse;
    case 426: // no such room
        return RtcErrorNoSuchChannel;
    default:
        return RtcErrorJoinFailed;
    }
}

quint64 participantId(const QJsonValue &value)
{
    // A JSON number goes through idValue; a string must be 1 to 19 decimal digits. Nineteen digits
    // are at most 9999999999999999999, below 2^64, so the conversion cannot overflow. Leading
    // zeros pass ("007" gives 7), and "0" gives 0, the same as no id.
    if (value.isDouble())
        return idValue(value);
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    const QString text = value.toString();
    if (!digits.match(text).hasMatch())
        return 0;
    bool ok = false;
    const quint64 id = text.toULongLong(&ok);
    return ok ? id : 0;
}

QJsonObject createSessionRequest()
{
    return request(QStringLiteral("create"));
}

QJsonObject attachRequest(quint64 sessionId, const QString &plugin)
{
    QJsonObject object = sessionRequest(QStringLiteral("attach"), sessionId);
    object.insert(QStringLiteral("plugin"), plugin);
    return object;
}

QJsonObject messageRequest(quint64 sessionId, quint64 handleId, const QJsonObject &body, const QJsonObject &jsep)
{
    QJsonObject object = handleRequest(QStringLiteral("message"), sessionId, handleId);
    object.insert(QStringLiteral("body"), body);
    if (!jsep.isEmpty())
        object.insert(QStringLiteral("jsep"), jsep);
    return object;
}

QJsonObject trickleRequest(quint64 sessionId, quint64 handleId, int mlineIndex, const QString &candidate)
{
    QJsonObject object = handleRequest(QStringLiteral("trickle"), sessionId, handleId);
    object.insert(QStringLiteral("candidate"),
                  QJsonObject{{QStringLiteral("candidate"), candidate}, {QStringLiteral("sdpMLineIndex"), mlineIndex}});
    return object;
}

QJsonObject trickleCompletedRequest(quint64 sessionId, quint64 handleId)
{
    QJsonObject object = handleRequest(QStringLiteral("trickle"), sessionId, handleId);
    object.insert(QStringLiteral("candidate"), QJsonObject{{QStringLiteral("completed"), true}});
    return object;
}

QJsonObject keepAliveRequest(quint64 sessionId)
{
    return sessionRequest(QStringLiteral("keepalive"), sessionId);
}

QJsonObject detachRequest(quint64 sessionId, quint64 handleId)
{
    return handleRequest(QStringLiteral("detach"), sessionId, handleId);
}

QJsonObject destroySessionRequest(quint64 sessionId)
{
    return sessionRequest(QStringLiteral("destroy"), sessionId);
}

QJsonObject publisherJoinBody(const QString &room, const QString &pin, quint64 uid)
{
    // Both "id" and "display" are the uid in decimal text, the form participantId reads back from
    // the room's events.
    QJsonObject body{{QStringLiteral("request"), QStringLiteral("join")},
                     {QStringLiteral("ptype"), QStringLiteral("publisher")},
                     {QStringLiteral("room"), room},
                     {QStringLiteral("id"), QString::number(uid)},
                     {QStringLiteral("display"), QString::number(uid)}};
    if (!pin.isEmpty())
        body.insert(QStringLiteral("pin"), pin);
    return body;
}

QJsonObject publishBody()
{
    return QJsonObject{{QStringLiteral("request"), QStringLiteral("publish")}};
}

QJsonObject subscriberJoinBody(const QString &room, const QString &pin, quint64 feed, const QStringList &mids)
{
    QJsonArray streams;
    // Each mid becomes its own stream entry for the feed, with the feed id written as text.
    for (const QString &mid : mids)
        streams.append(QJsonObject{{QStringLiteral("feed"), QString::number(feed)}, {QStringLiteral("mid"), mid}});
    // With no mid named, one entry with only the feed asks for all of that publisher's streams.
    if (mids.isEmpty())
        streams.append(QJsonObject{{QStringLiteral("feed"), QString::number(feed)}});
    QJsonObject body{{QStringLiteral("request"), QStringLiteral("join")},
                     {QStringLiteral("ptype"), QStringLiteral("subscriber")},
                     {QStringLiteral("room"), room},
                     {QStringLiteral("streams"), streams}};
    if (!pin.isEmpty())
        body.insert(QStringLiteral("pin"), pin);
    return body;
}

QJsonObject startBody()
{
    return QJsonObject{{QStringLiteral("request"), QStringLiteral("start")}};
}

QJsonObject leaveBody()
{
    return QJsonObject{{QStringLiteral("request"), QStringLiteral("leave")}};
}

QJsonObject jsep(const QString &type, const QString &sdp)
{
    return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("sdp"), sdp}};
}

Message parseMessage(const QByteArray &text)
{
    Message message;
    const QJsonDocument document = QJsonDocument::fromJson(text);
    // Text that is not a JSON object, or that has no non-empty "janus" string, gives a message
    // with valid false. Fields missing from a valid message stay empty or 0.
    if (!document.isObject())
        return message;
    const QJsonObject object = document.object();
    message.kind = object.value(QStringLiteral("janus")).toString();
    if (message.kind.isEmpty())
        return message;
    message.valid = true;
    message.transaction = object.value(QStringLiteral("transaction")).toString();
    message.sessionId = idValue(object.value(QStringLiteral("session_id")));
    message.senderId = idValue(object.value(QStringLiteral("sender")));
    // Only a success reply that creates something carries "data"."id"; for any other message this
    // is 0.
    message.dataId = idValue(object.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")));
    const QJsonObject error = object.value(QStringLiteral("error")).toObject();
    // toInt() gives 0 when there is no "error" object, so errorCode 0 means no core error.
    message.errorCode = error.value(QStringLiteral("code")).toInt();
    message.errorReason = error.value(QStringLiteral("reason")).toString();
    message.pluginData = object.value(QStringLiteral("plugindata")).toObject().value(QStringLiteral("data")).toObject();
    const QJsonObject jsepObject = object.value(QStringLiteral("jsep")).toObject();
    message.jsepType = jsepObject.value(QStringLiteral("type")).toString();
    message.jsepSdp = jsepObject.value(QStringLiteral("sdp")).toString();
    message.candidate = object.value(QStringLiteral("candidate")).toObject();
    return message;
}

RoomEvent parseRoomEvent(const QJsonObject &data)
{
    RoomEvent event;
    const QString kind = data.value(QStringLiteral("videoroom")).toString();
    // An "error_code" key makes the event an Error whatever "videoroom" says, and no other field
    // is read then.
    if (data.contains(QStringLiteral("error_code")) || kind == QLatin1String("error")) {
        event.kind = RoomEvent::Kind::Error;
        event.errorCode = data.value(QStringLiteral("error_code")).toInt();
        event.error = data.value(QStringLiteral("error")).toString();
        return event;
    }
    // "event", "updated" and "talking" all map to Event. Any other kind returns Invalid with
    // nothing else read.
    if (kind == QLatin1String("joined"))
        event.kind = RoomEvent::Kind::Joined;
    else if (kind == QLatin1String("attached"))
        event.kind = RoomEvent::Kind::Attached;
    else if (kind == QLatin1String("event") || kind == QLatin1String("updated") || kind == QLatin1String("talking"))
        event.kind = RoomEvent::Kind::Event;
    else if (kind == QLatin1String("destroyed"))
        event.kind = RoomEvent::Kind::Destroyed;
    else
        return event;
    event.selfId = participantId(data.value(QStringLiteral("id")));
    const QJsonArray publishers = data.value(QStringLiteral("publishers")).toArray();
    event.publishers = idList(publishers);
    // Streams are recorded only for publishers whose "streams" is an array. A publisher without
    // one is still in publishers but has no key in streams, so a caller can tell "not said" apart
    // from an empty list.
    for (const QJsonValue &entry : publishers) {
        const QJsonObject publisher = entry.toObject();
        const quint64 id = participantId(publisher.value(QStringLiteral("id")));
        if (id != 0 && publisher.value(QStringLiteral("streams")).isArray())
            event.streams.insert(id, streamList(publisher.value(QStringLiteral("streams")).toArray()));
    }
    event.attendees = idList(data.value(QStringLiteral("attendees")).toArray());
    event.joining = participantId(data.value(QStringLiteral("joining")).toObject().value(QStringLiteral("id")));
    // "leaving" is "ok" when it answers our own leave, and the participant's id otherwise.
    event.leaving = participantId(data.value(QStringLiteral("leaving")));
    event.unpublished = participantId(data.value(QStringLiteral("unpublished")));
    event.configured = data.value(QStringLiteral("configured")).toString() == QLatin1String("ok");
    return event;
}

QStringList receivableMids(const QList<PublishedStream> &streams, const QStringList &videoCodecs)
{
    QStringList mids;
    for (const PublishedStream &stream : streams) {
        if (stream.disabled)
            continue;
        // Only Opus audio is taken; video is taken when its lower-cased codec is in videoCodecs.
        // Data streams and disabled streams are never taken.
        const bool audio = stream.type == QLatin1String("audio") && stream.codec == QLatin1String("opus");
        const bool video = stream.type == QLatin1String("video") && videoCodecs.contains(stream.codec);
        if (audio || video)
            mids.append(stream.mid);
    }
    return mids;
}

QString withPassiveSetup(const QString &sdp)
{
    QString edited = sdp;
    // Every "a=setup:active" or "a=setup:actpass" line becomes "a=setup:passive"; a line that is
    // already passive is left as it is.
    static const QRegularExpression setup(QStringLiteral("a=setup:(active|actpass)"));
    edited.replace(setup, QStringLiteral("a=setup:passive"));
    return edited;
}

bool rejectsMediaSection(const QString &sdp)
{
    // MultilineOption lets ^ match at the start of each line. "m=video 0 UDP/TLS/RTP/SAVPF 96"
    // matches, while "m=video 9 UDP/TLS/RTP/SAVPF 96" does not; one refused section is enough for
    // true.
    static const QRegularExpression rejected(QStringLiteral("^m=\\w+ 0 "), QRegularExpression::MultilineOption);
    return rejected.match(sdp).hasMatch();
}

} // namespace Janus
