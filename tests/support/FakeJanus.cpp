/*
 * Stands in for a WebSocket server that speaks the JSON request shape seen below: "create" opens a
 * session bound to the socket, "attach" adds a handle to a session, and "message" carries
 * videoroom requests (join as publisher or subscriber, publish, start, leave) that are acked and
 * answered with plugin events, plus an SDP answer or offer. Sessions map to sockets and handles to
 * sessions; a handle that joined carries its participant uid and, once it subscribes, its feed.
 * Streams of publishers that published through a handle live in m_ours, those added by test calls
 * in m_remotes. Every request is logged for requestsOf, and the `faults` flags delay, silence or
 * alter replies. Dropping cascades from socket to sessions to handles, and each joined handle is
 * announced to the room as leaving.
 */
#include "FakeJanus.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {
const QString Plugin = QStringLiteral("janus.plugin.videoroom");
const QString Room = QStringLiteral("room");

// Uids go out as decimal strings in room events and publisher lists, while session and handle ids
// go out as JSON numbers.
QString text(quint64 uid)
{
    return QString::number(uid);
}

// Ids as the engine would send them back: numbers, or texts of digits.
quint64 idOf(const QJsonValue &value)
{
    // A string is parsed whole with toULongLong, so text that is not all digits gives 0; a JSON
    // number is read as a double; any other value gives 0.
    return value.isString() ? value.toString().toULongLong() : quint64(value.toDouble());
}

// The same fingerprint is written into every section of every offer and answer.
const QString Fingerprint = QStringLiteral("sha-256 ") + QStringLiteral("5A:").repeated(31) + QStringLiteral("5A");

// Returns the rtpmap text and fills the payload type and fmtp through the out-parameters. fmtp is
// cleared first, so only "h264" leaves one; any other name, the empty one included, falls through
// to VP8 with 96.
QString rtpmap(const QString &codec, int &payload, QString &fmtp)
{
    fmtp.clear();
    if (codec == QLatin1String("opus")) {
        payload = 111;
        return QStringLiteral("opus/48000/2");
    }
    if (codec == QLatin1String("vp9")) {
        payload = 98;
        return QStringLiteral("VP9/90000");
    }
    if (codec == QLatin1String("h264")) {
        payload = 102;
        fmtp = QStringLiteral("profile-level-id=42e01f;packetization-mode=1");
        return QStringLiteral("H264/90000");
    }
    if (codec == QLatin1String("h265")) {
        payload = 104;
        return QStringLiteral("H265/90000");
    }
    if (codec == QLatin1String("av1")) {
        payload = 45;
        return QStringLiteral("AV1/90000");
    }
    payload = 96;
    return QStringLiteral("VP8/90000");
}

QString sessionLines(const QStringList &mids)
{
    // The BUNDLE group lists the mids space-separated, in the order of the sections that follow.
    return QStringLiteral("v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=FakeJanus\r\nt=0 0\r\n"
                          "a=group:BUNDLE %1\r\na=msid-semantic: WMS janus\r\n")
        .arg(mids.join(u' '));
}

QString transportLines(const QString &setup)
{
    // Offers pass "actpass" and answers pass "active" as the setup role.
    return QStringLiteral("c=IN IP4 127.0.0.1\r\na=rtcp-mux\r\na=ice-ufrag:fake\r\n"
                          "a=ice-pwd:fakefakefakefakefakefake\r\na=ice-options:trickle\r\na=fingerprint:%1\r\n"
                          "a=setup:%2\r\n")
        .arg(Fingerprint, setup);
}

// The server's offer of a participant's streams to a subscriber.
QString offerOf(const QList<FakeJanus::Stream> &streams)
{
    QStringList mids;
    QString media;
    // Pre-incremented below, so the first section gets ssrc 1001 and the second 1002.
    quint32 ssrc = 1000;
    for (const FakeJanus::Stream &stream : streams) {
        int payload = 0;
        QString fmtp;
        // For voiceAndCamera("h264") this gives an audio section on 111 and a video section on 102
        // with the H264 fmtp line and the two rtcp-fb lines.
        const QString map = rtpmap(stream.codec, payload, fmtp);
        mids << stream.mid;
        media += QStringLiteral("m=%1 9 UDP/TLS/RTP/SAVPF %2\r\n").arg(stream.type).arg(payload) +
                 transportLines(QStringLiteral("actpass")) +
                 QStringLiteral("a=mid:%1\r\na=sendonly\r\na=rtpmap:%2 %3\r\n").arg(stream.mid).arg(payload).arg(map);
        if (!fmtp.isEmpty())
            media += QStringLiteral("a=fmtp:%1 %2\r\n").arg(payload).arg(fmtp);
        if (stream.type == QLatin1String("video"))
            media += QStringLiteral("a=rtcp-fb:%1 nack\r\na=rtcp-fb:%1 nack pli\r\n").arg(payload);
        media += QStringLiteral("a=ssrc:%1 cname:janus\r\n").arg(++ssrc);
    }
    return sessionLines(mids) + media;
}

// The server's answer to a publisher's offer: each section taken with its first payload type, receive only.
QString answerTo(const QString &offer)
{
    // Empty lines are dropped, so a trailing CRLF adds no line.
    const QStringList lines = offer.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QStringList mids;
    QString media;
    QString section;
    QString payload;
    // The loop runs one step past the end with a made-up "m=" line, so the last section is flushed
    // like the others and the loop then breaks before opening a new one.
    for (int i = 0; i <= lines.size(); ++i) {
        const QString line = i < lines.size() ? lines.at(i) : QStringLiteral("m=");
        if (line.startsWith(QLatin1String("m="))) {
            if (!section.isEmpty())
                media += section;
            section.clear();
            if (i == lines.size())
                break;
            // For "m=audio 9 UDP/TLS/RTP/SAVPF 111 0", words[0] is "audio" and words[3] is "111",
            // the first payload type; value() yields an empty string when the line is shorter.
            const QStringList words = line.mid(2).split(u' ');
            payload = words.value(3);
            section = QStringLiteral("m=%1 9 UDP/TLS/RTP/SAVPF %2\r\n").arg(words.value(0), payload) +
                      transportLines(QStringLiteral("active")) + QStringLiteral("a=recvonly\r\n");
            continue;
        }
        // Session-level lines before the first m= line are skipped; the answer writes its own.
        if (section.isEmpty())
            continue;
        // Of each offered section only its mid and the rtpmap and fmtp of the chosen payload are
        // kept; a section without a mid line is left out of the BUNDLE group.
        if (line.startsWith(QLatin1String("a=mid:"))) {
            mids << line.mid(6);
            section += line + QStringLiteral("\r\n");
        } else if (line.startsWith(QStringLiteral("a=rtpmap:%1 ").arg(payload)) ||
                   line.startsWith(QStringLiteral("a=fmtp:%1 ").arg(payload))) {
            section += line + QStringLiteral("\r\n");
        }
    }
    return sessionLines(mids) + media;
}
} // namespace

QList<FakeJanus::Stream> FakeJanus::voiceAndCamera(const QString &videoCodec)
{
    // Mids are "0" for audio and "1" for video.
    return {{QStringLiteral("audio"), QStringLiteral("0"), QStringLiteral("opus")},
            {QStringLiteral("video"), QStringLiteral("1"), videoCodec}};
}

FakeJanus::FakeJanus(QObject *parent)
    : QObject(parent),
      m_server(std::make_unique<QWebSocketServer>(QStringLiteral("FakeJanus"), QWebSocketServer::NonSecureMode))
{
    m_server->setSupportedSubprotocols({QStringLiteral("janus-protocol")});
    if (!m_server->listen(QHostAddress::LocalHost))
        qFatal("FakeJanus cannot listen: %s", qPrintable(m_server->errorString()));
    connect(m_server.get(), &QWebSocketServer::newConnection, this, &FakeJanus::accept);
}

FakeJanus::~FakeJanus()
{
    dropClients();
}

QString FakeJanus::url() const
{
    // The port is the one picked by listen in the constructor.
    return QStringLiteral("ws://127.0.0.1:%1").arg(m_server->serverPort());
}

void FakeJanus::accept()
{
    // Drains every pending connection. Each socket becomes a child of this object, so findChildren
    // serves as the list of live sockets for the drop helpers and the delayed replies.
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        socket->setParent(this);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &message) { received(socket, message); });
        // When the peer goes, the socket's sessions and handles are dropped before the socket
        // itself is deleted later.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            dropSocket(socket);
            socket->deleteLater();
        });
    }
}

void FakeJanus::dropClients()
{
    // Sessions are dropped before each abort, so the room hears the leaving events while no close
    // handshake is sent.
    const QList<QWebSocket *> sockets = findChildren<QWebSocket *>();
    for (QWebSocket *socket : sockets) {
        dropSocket(socket);
        socket->abort();
    }
}

void FakeJanus::closeClients()
{
    // Like dropClients, but ends each socket with a close handshake instead of an abort.
    const QList<QWebSocket *> sockets = findChildren<QWebSocket *>();
    for (QWebSocket *socket : sockets) {
        dropSocket(socket);
        socket->close();
    }
}

void FakeJanus::reply(QWebSocket *socket, QJsonObject message)
{
    // Each message is sent as one compact JSON text frame.
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void FakeJanus::ack(QWebSocket *socket, const QJsonObject &request)
{
    // Echoes the request's session_id and transaction.
    reply(
        socket,
        {{"janus", "ack"}, {"session_id", request.value("session_id")}, {"transaction", request.value("transaction")}});
}

void FakeJanus::pluginEvent(QWebSocket *socket, quint64 session, quint64 handle, const QString &transaction,
                            const QJsonObject &data, const QJsonObject &jsep)
{
    QJsonObject event{{"janus", "event"},
                      {"session_id", double(session)},
                      {"sender", double(handle)},
                      {"plugindata", QJsonObject{{"plugin", Plugin}, {"data", data}}}};
    // Room broadcasts pass no transaction and most events pass no jsep; those keys are then left
    // out of the event.
    if (!transaction.isEmpty())
        event.insert("transaction", transaction);
    if (!jsep.isEmpty())
        event.insert("jsep", jsep);
    reply(socket, event);
}

void FakeJanus::received(QWebSocket *socket, const QString &text)
{
    // Text that is not a JSON object yields an empty object, whose empty kind ends in the ack
    // branch.
    const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
    // Logged and signalled before any handling, so requests that a fault leaves unanswered still
    // show up in requestsOf.
    m_requests.append(request);
    Q_EMIT requestReceived(request);
    const QString kind = request.value("janus").toString();
    const QJsonValue transaction = request.value("transaction");
    if (kind == QLatin1String("create")) {
        // Sessions and handles draw from the same counter, so no two ids clash: the first create
        // gets 1 and the first attach after it gets 2.
        const quint64 id = ++m_nextId;
        m_sessions.insert(id, Session{id, socket});
        // With sessionIdBeyond64Bits the reply shows a number too large for quint64, while the
        // session is still stored under its real id.
        const QJsonValue shown = faults.sessionIdBeyond64Bits ? QJsonValue(18446744073709551616.0 * 4) : double(id);
        reply(socket, {{"janus", "success"}, {"transaction", transaction}, {"data", QJsonObject{{"id", shown}}}});
    } else if (kind == QLatin1String("attach")) {
        if (faults.silentAttach)
            return;
        const quint64 session = idOf(request.value("session_id"));
        // Only an attach to a session that already holds a handle is delayed by
        // laterAttachDelayMs; the first attach is answered at once.
        const bool later = std::any_of(m_handles.cbegin(), m_handles.cend(),
                                       [session](const Handle &handle) { return handle.session == session; });
        if (!later || faults.laterAttachDelayMs <= 0) {
            attached(socket, request);
            return;
        }
        QTimer::singleShot(faults.laterAttachDelayMs, this, [this, socket, request] {
            // The delayed reply is dropped when the socket has already been deleted.
            if (findChildren<QWebSocket *>().contains(socket))
                attached(socket, request);
        });
    } else if (kind == QLatin1String("message")) {
        message(socket, request);
    } else if (kind == QLatin1String("detach")) {
        dropHandle(idOf(request.value("handle_id")));
        reply(socket,
              {{"janus", "success"}, {"session_id", request.value("session_id")}, {"transaction", transaction}});
    } else if (kind == QLatin1String("destroy")) {
        dropSession(idOf(request.value("session_id")));
        reply(socket,
              {{"janus", "success"}, {"session_id", request.value("session_id")}, {"transaction", transaction}});
    } else {
        ack(socket, request); // keepalive, trickle
    }
}

void FakeJanus::attached(QWebSocket *socket, const QJsonObject &request)
{
    Handle handle;
    handle.id = ++m_nextId;
    handle.session = idOf(request.value("session_id"));
    // An attach to an unknown or destroyed session gets no reply, though the id counter has still
    // moved on.
    if (!m_sessions.contains(handle.session))
        return;
    m_handles.insert(handle.id, handle);
    reply(socket, {{"janus", "success"},
                   {"session_id", double(handle.session)},
                   {"transaction", request.value("transaction")},
                   {"data", QJsonObject{{"id", double(handle.id)}}}});
}

void FakeJanus::message(QWebSocket *socket, const QJsonObject &request)
{
    // An unknown handle gets an error 459 reply that carries only the transaction.
    const auto found = m_handles.find(idOf(request.value("handle_id")));
    if (found == m_handles.end()) {
        reply(socket, {{"janus", "error"},
                       {"transaction", request.value("transaction")},
                       {"error", QJsonObject{{"code", 459}, {"reason", "No such handle"}}}});
        return;
    }
    Handle &handle = *found;
    const QJsonObject body = request.value("body").toObject();
    const QString what = body.value("request").toString();
    const QString transaction = request.value("transaction").toString();
    const QJsonObject jsep = request.value("jsep").toObject();
    if (what == QLatin1String("join") && body.value("ptype").toString() == QLatin1String("publisher")) {
        // The ack comes first, then the joined event either at once or after publisherJoinDelayMs.
        ack(socket, request);
        if (faults.publisherJoinDelayMs <= 0) {
            joinPublisher(socket, request, handle);
            return;
        }
        // Answered later, as a busy server would, whatever happened to the session meanwhile.
        const quint64 id = handle.id;
        QTimer::singleShot(faults.publisherJoinDelayMs, this, [this, socket, request, id] {
            if (m_handles.contains(id) && findChildren<QWebSocket *>().contains(socket)) {
                joinPublisher(socket, request, m_handles[id]);
                return;
            }
            // When the handle or socket is gone, the uid is kept in m_leftBehind, so
            // participants() still lists it and a later join with that uid is refused with 436.
            const quint64 uid = idOf(request.value("body").toObject().value("id"));
            if (!participants().contains(uid))
                m_leftBehind.insert(uid);
        });
    } else if (what == QLatin1String("publish")) {
        if (faults.closeOnPublish) {
            // Sessions are dropped before the close, so the publish gets neither ack nor answer.
            dropSocket(socket);
            socket->close();
            return;
        }
        ack(socket, request);
        if (faults.silentPublish)
            return;
        // The answer is derived from the client's offer unless publishAnswer replaces it.
        const QString sdp =
            faults.publishAnswer.isEmpty() ? answerTo(jsep.value("sdp").toString()) : faults.publishAnswer;
        handle.publishing = true;
        // The streams recorded for this publisher are voiceAndCamera()'s, whatever the offer
        // contained.
        const QList<Stream> streams = voiceAndCamera();
        m_ours.insert(handle.participant, streams);
        pluginEvent(socket, handle.session, handle.id, transaction,
                    {{"videoroom", "event"}, {"room", Room}, {"configured", "ok"}, {"streams", streamList(streams)}},
                    {{"type", "answer"}, {"sdp", sdp}});
        // The publishers event goes to every other joined handle, not to the one that published.
        toRoom({{"videoroom", "event"}, {"room", Room}, {"publishers", publisherList({handle.participant})}},
               handle.id);
    } else if (what == QLatin1String("join")) {
        ack(socket, request);
        if (faults.silentSubscribe)
            return;
        const QJsonArray wanted = body.value("streams").toArray();
        // The feed is read from the first requested entry only, and m_remotes is consulted before
        // m_ours.
        const quint64 feed = idOf(wanted.at(0).toObject().value("feed"));
        QList<Stream> all = m_remotes.value(feed, m_ours.value(feed));
        if (!m_remotes.contains(feed) && !m_ours.contains(feed)) {
            pluginEvent(socket, handle.session, handle.id, transaction,
                        {{"videoroom", "event"}, {"error_code", 428}, {"error", "No such feed"}});
            return;
        }
        // Only the streams asked for, when the request names them.
        QList<Stream> streams;
        // Each entry adds the feed's stream with its mid, or all of them when the entry names
        // none: [{feed:7, mid:"1"}] gives only the video stream, [{feed:7}] gives both.
        for (const QJsonValue &entry : wanted) {
            const QString mid = entry.toObject().value("mid").toString();
            for (const Stream &stream : all) {
                if (mid.isEmpty() || stream.mid == mid)
                    streams << stream;
            }
        }
        // The feed is recorded so hangUpSubscriber can find this handle.
        handle.feed = feed;
        const QString sdp = faults.subscribeOffer.isEmpty() ? offerOf(streams) : faults.subscribeOffer;
        pluginEvent(socket, handle.session, handle.id, transaction,
                    {{"videoroom", "attached"}, {"room", Room}, {"streams", streamList(streams)}},
                    {{"type", "offer"}, {"sdp", sdp}});
    } else if (what == QLatin1String("start")) {
        ack(socket, request);
        pluginEvent(socket, handle.session, handle.id, transaction,
                    {{"videoroom", "event"}, {"room", Room}, {"started", "ok"}});
    } else if (what == QLatin1String("leave")) {
        ack(socket, request);
        // The participant is reset to 0, so a later detach announces no second leaving, and the
        // leaving broadcast below skips this handle.
        const quint64 participant = std::exchange(handle.participant, 0);
        m_ours.remove(participant);
        pluginEvent(socket, handle.session, handle.id, transaction,
                    {{"videoroom", "event"}, {"room", Room}, {"leaving", "ok"}});
        if (participant != 0)
            toRoom({{"videoroom", "event"}, {"room", Room}, {"leaving", text(participant)}});
    } else {
        ack(socket, request);
        pluginEvent(socket, handle.session, handle.id, transaction, {{"videoroom", "event"}, {"room", Room}});
    }
}

void FakeJanus::joinPublisher(QWebSocket *socket, const QJsonObject &request, Handle &handle)
{
    const QJsonObject body = request.value("body").toObject();
    const QString transaction = request.value("transaction").toString();
    const quint64 uid = idOf(body.value("id"));
    // A uid held by any handle or by m_leftBehind is refused with 436, and the handle stays
    // without a participant.
    if (participants().contains(uid)) {
        pluginEvent(socket, handle.session, handle.id, transaction,
                    {{"videoroom", "event"},
                     {"error_code", 436},
                     {"error", QStringLiteral("User ID %1 already exists").arg(uid)}});
        return;
    }
    handle.participant = uid;
    // The joined event lists every test-added publisher plus every published handle other than
    // this uid, sorted; a handle that joined but has not published is not in m_ours and so is not
    // listed.
    QList<quint64> present = m_remotes.keys();
    for (auto it = m_ours.cbegin(); it != m_ours.cend(); ++it) {
        if (it.key() != uid)
            present << it.key();
    }
    std::sort(present.begin(), present.end());
    pluginEvent(socket, handle.session, handle.id, transaction,
                {{"videoroom", "joined"},
                 {"room", Room},
                 {"id", text(uid)},
                 {"private_id", 42},
                 {"publishers", publisherList(present)}});
    // Other joined handles learn of the new participant; the joining handle is excluded.
    toRoom({{"videoroom", "event"}, {"room", Room}, {"joining", QJsonObject{{"id", text(uid)}}}}, handle.id);
}

QJsonArray FakeJanus::streamList(const QList<Stream> &streams) const
{
    QJsonArray list;
    int index = 0;
    // mindex is the position in the list given, not in the publisher's full list: a subscription
    // to the video stream alone reports it at mindex 0.
    for (const Stream &stream : streams)
        list.append(
            QJsonObject{{"type", stream.type}, {"mindex", index++}, {"mid", stream.mid}, {"codec", stream.codec}});
    return list;
}

QJsonArray FakeJanus::publisherList(const QList<quint64> &uids) const
{
    QJsonArray list;
    // The display name equals the id text; a uid in neither map gets an empty stream list.
    for (const quint64 uid : uids)
        list.append(QJsonObject{{"id", text(uid)},
                                {"display", text(uid)},
                                {"streams", streamList(m_remotes.value(uid, m_ours.value(uid)))}});
    return list;
}

void FakeJanus::toRoom(const QJsonObject &data, quint64 exceptHandle)
{
    // Only handles with a participant receive room events, and a handle whose session has already
    // been removed is skipped.
    for (const Handle &handle : std::as_const(m_handles)) {
        if (handle.participant == 0 || handle.id == exceptHandle)
            continue;
        const auto session = m_sessions.constFind(handle.session);
        if (session != m_sessions.cend())
            pluginEvent(session->socket, handle.session, handle.id, {}, data);
    }
}

void FakeJanus::addPublisher(quint64 uid, const QList<Stream> &streams)
{
    // Replaces any earlier streams stored for the uid and announces the publisher to every joined
    // handle.
    m_remotes.insert(uid, streams);
    toRoom({{"videoroom", "event"}, {"room", Room}, {"publishers", publisherList({uid})}});
}

void FakeJanus::addPublishers(const QList<quint64> &uids)
{
    for (const quint64 uid : uids)
        m_remotes.insert(uid, voiceAndCamera());
    toRoom({{"videoroom", "event"}, {"room", Room}, {"publishers", publisherList(uids)}});
}

void FakeJanus::removePublisher(quint64 uid)
{
    m_remotes.remove(uid);
    // Sends unpublished and then leaving; handles joined under that uid are left as they are.
    toRoom({{"videoroom", "event"}, {"room", Room}, {"unpublished", text(uid)}});
    toRoom({{"videoroom", "event"}, {"room", Room}, {"leaving", text(uid)}});
}

void FakeJanus::hangUpPublisher(quint64 uid)
{
    // Only a handle joined under this uid gets the hangup; a publisher added through addPublisher
    // has none, so nothing is sent for it.
    hangUp([uid](const Handle &handle) { return handle.participant == uid; }, QStringLiteral("DTLS alert"));
}

void FakeJanus::publisherMediaUp(quint64 uid)
{
    for (const Handle &handle : std::as_const(m_handles)) {
        // A session missing from the map yields a Session with no socket, and that handle is
        // skipped.
        const Session session = m_sessions.value(handle.session);
        if (handle.participant == uid && session.socket)
            reply(session.socket,
                  {{"janus", "webrtcup"}, {"session_id", double(handle.session)}, {"sender", double(handle.id)}});
    }
}

void FakeJanus::hangUpSubscriber(quint64 feed)
{
    // Matches handles whose subscribe join named this feed.
    hangUp([feed](const Handle &handle) { return handle.feed == feed; }, QStringLiteral("ICE failed"));
}

void FakeJanus::hangUp(const std::function<bool(const Handle &)> &which, const QString &reason)
{
    // The handles stay registered; only the hangup message is sent.
    for (const Handle &handle : std::as_const(m_handles)) {
        const Session session = m_sessions.value(handle.session);
        if (which(handle) && session.socket)
            reply(session.socket, {{"janus", "hangup"},
                                   {"session_id", double(handle.session)},
                                   {"sender", double(handle.id)},
                                   {"reason", reason}});
    }
}

void FakeJanus::dropHandle(quint64 id)
{
    // Only a handle that had joined as a participant drops its published streams and is announced
    // to the room as leaving.
    const Handle handle = m_handles.take(id);
    if (handle.participant == 0)
        return;
    m_ours.remove(handle.participant);
    toRoom({{"videoroom", "event"}, {"room", Room}, {"leaving", text(handle.participant)}});
}

void FakeJanus::dropSession(quint64 id)
{
    // The session is removed before its handles, so the leaving events from dropHandle reach only
    // handles of other sessions. The ids are collected first because dropHandle changes m_handles.
    m_sessions.remove(id);
    QList<quint64> handles;
    for (const Handle &handle : std::as_const(m_handles)) {
        if (handle.session == id)
            handles << handle.id;
    }
    for (const quint64 handle : handles)
        dropHandle(handle);
}

void FakeJanus::dropSocket(QWebSocket *socket)
{
    // Ids are collected before dropping because dropSession changes m_sessions. A second call for
    // the same socket, as from the disconnected signal after a drop, finds nothing.
    QList<quint64> sessions;
    for (const Session &session : std::as_const(m_sessions)) {
        if (session.socket == socket)
            sessions << session.id;
    }
    for (const quint64 session : sessions)
        dropSession(session);
}

QList<QJsonObject> FakeJanus::requestsOf(const QString &kind, const QString &bodyRequest, const QString &ptype) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &request : m_requests) {
        // An empty bodyRequest or ptype matches any value; matches keep the order they were
        // received in.
        if (request.value("janus").toString() != kind)
            continue;
        const QJsonObject body = request.value("body").toObject();
        if (!bodyRequest.isEmpty() && body.value("request").toString() != bodyRequest)
            continue;
        if (!ptype.isEmpty() && body.value("ptype").toString() != ptype)
            continue;
        found << request;
    }
    return found;
}

QList<quint64> FakeJanus::participants() const
{
    QList<quint64> uids;
    for (const Handle &handle : std::as_const(m_handles)) {
        if (handle.participant != 0)
            uids << handle.participant;
    }
    // Uids whose delayed join came too late stay listed after their handle is gone.
    uids << m_leftBehind.values();
    std::sort(uids.begin(), uids.end());
    return uids;
}

int FakeJanus::attachedHandles() const
{
    // Counts handles still registered, whether or not they joined.
    return int(m_handles.size());
}

int FakeJanus::openSessions() const
{
    return int(m_sessions.size());
}
