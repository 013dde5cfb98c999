#pragma once

// A look-alike of the media server for engine tests: the part of Janus's WebSocket API and VideoRoom plug-in
// that the engine speaks, on a loopback port of its own, with one room, and faults a test switches on (a
// request never answered, an unreadable description, a socket that closes, ids the engine must not take).
// Remote participants are only listed; no media flows, so connections never get past ICE.
// Used on the test's main thread only; the engine under test runs on its own threads and talks over the socket.

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class QWebSocket;
class QWebSocketServer;

class FakeJanus : public QObject
{
    Q_OBJECT
public:
    // One stream a participant publishes, as the server lists it.
    struct Stream
    {
        QString type; // "audio" or "video"
        QString mid;
        QString codec; // "opus", "vp8", "h264", ...
    };
    static QList<Stream> voiceAndCamera(const QString &videoCodec = QStringLiteral("vp8"));

    // What the server does wrong; everything is answered properly by default.
    struct Faults
    {
        bool silentAttach = false;  // "attach" gets no reply
        int laterAttachDelayMs = 0; // a session's second and later "attach" is answered this much later
        // The publisher "join" is answered this much later. As in Janus, a join already under way goes on
        // when its session is destroyed meanwhile: its participant then stays in the room with nobody to
        // end it, and its uid is refused from then on.
        int publisherJoinDelayMs = 0;
        bool silentPublish = false;         // "publish" is acknowledged, never answered
        bool closeOnPublish = false;        // the socket closes when "publish" arrives
        QString publishAnswer;              // set: sent as the answer's SDP in place of a proper one
        bool silentSubscribe = false;       // a subscriber "join" is acknowledged, never answered
        QString subscribeOffer;             // set: sent as the offer's SDP in place of a proper one
        bool sessionIdBeyond64Bits = false; // the new session's id does not fit 64 bits
    };
    Faults faults;

    explicit FakeJanus(QObject *parent = nullptr);
    ~FakeJanus() override;

    QString url() const;

    // Remote participants (no connection of their own): listed to everyone in the room as publishers.
    void addPublisher(quint64 uid, const QList<Stream> &streams = voiceAndCamera());
    void addPublishers(const QList<quint64> &uids); // in one event, as a join reply lists those present
    void removePublisher(quint64 uid);              // unpublished, then leaving
    // The server ends the WebRTC connection of a handle: our publisher's (by its uid) or a subscriber's (by feed).
    void hangUpPublisher(quint64 uid);
    void hangUpSubscriber(quint64 feed);
    // Our publisher's media is up, as the server tells once its connection is through (by its uid).
    void publisherMediaUp(quint64 uid);
    // Every client socket closes, as when the server stops.
    void dropClients();
    // Every client socket closes once what was sent to it has gone out, as when the server shuts down.
    void closeClients();

    // What arrived, in order: every request as sent.
    const QList<QJsonObject> &requests() const { return m_requests; }
    // Requests of a kind ("create", "detach", ...), or plugin messages of a body "request" ("join", "publish",
    // "start", "leave", ...) when kind is "message"; ptype narrows a "join" to "publisher" or "subscriber".
    QList<QJsonObject> requestsOf(const QString &kind, const QString &bodyRequest = {},
                                  const QString &ptype = {}) const;
    // Our participants the room holds now (joined as publishers and not gone, or left behind by a session
    // that went while it was joining), and the plug-in handles that are attached and not detached, over every
    // session still open.
    QList<quint64> participants() const;
    int attachedHandles() const;
    int openSessions() const;
    int connectionCount() const { return m_connectionCount; }

Q_SIGNALS:
    void requestReceived(const QJsonObject &request);

private:
    struct Handle
    {
        quint64 id = 0;
        quint64 session = 0;
        quint64 participant = 0; // joined as this publisher
        quint64 feed = 0;        // subscribed to this feed
        bool publishing = false;
    };
    struct Session
    {
        quint64 id = 0;
        QWebSocket *socket = nullptr;
    };

    void accept();
    void received(QWebSocket *socket, const QString &text);
    void reply(QWebSocket *socket, QJsonObject message);
    void ack(QWebSocket *socket, const QJsonObject &request);
    void pluginEvent(QWebSocket *socket, quint64 session, quint64 handle, const QString &transaction,
                     const QJsonObject &data, const QJsonObject &jsep = {});
    void message(QWebSocket *socket, const QJsonObject &request);
    void joinPublisher(QWebSocket *socket, const QJsonObject &request, Handle &handle);
    void attached(QWebSocket *socket, const QJsonObject &request);
    // Tells every publisher in the room except `except`.
    void toRoom(const QJsonObject &data, quint64 exceptHandle = 0);
    void hangUp(const std::function<bool(const Handle &)> &which, const QString &reason);
    void dropHandle(quint64 id);
    void dropSession(quint64 id);
    void dropSocket(QWebSocket *socket);
    QJsonArray publisherList(const QList<quint64> &uids) const;
    QJsonArray streamList(const QList<Stream> &streams) const;

    std::unique_ptr<QWebSocketServer> m_server;
    QList<QJsonObject> m_requests;
    QHash<quint64, Session> m_sessions;
    QHash<quint64, Handle> m_handles;
    QHash<quint64, QList<Stream>> m_remotes; // listed publishers without a connection
    QHash<quint64, QList<Stream>> m_ours;    // our participants that published, with what they publish
    QSet<quint64> m_leftBehind;              // participants whose session went while they were joining
    quint64 m_nextId = 1000;
    int m_connectionCount = 0;
};
