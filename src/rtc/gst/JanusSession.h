#pragma once

// Engine thread only. One signalling session with the media server over a WebSocket: the session, its
// plugin handles, transactions that time out, and keep-alives. Replies and events arrive as callbacks on
// the engine thread; none runs after the session was closed, ended or destroyed.

#include "JanusProtocol.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <functional>

class EngineThread;
typedef struct _GSource GSource;
typedef struct _GCancellable GCancellable;
typedef struct _SoupSession SoupSession;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;
typedef struct _GBytes GBytes;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

class JanusSession
{
public:
    // The outcome of a request: the server's message, or one of kind "timeout" when none came in time.
    using Reply = std::function<void(const Janus::Message &)>;
    using EventHandler = std::function<void(const Janus::Message &)>;

    static constexpr int TransactionTimeoutMs = 10000;
    static constexpr int KeepAliveIntervalMs = 25000;

    JanusSession(EngineThread &thread, const QString &url, const QString &apiSecret,
                 int transactionTimeoutMs = TransactionTimeoutMs);
    ~JanusSession();
    JanusSession(const JanusSession &) = delete;
    JanusSession &operator=(const JanusSession &) = delete;

    // Opens the socket and creates the session; done(true) once it exists. After that, a socket that closes
    // or a session the server no longer knows calls lost().
    void open(std::function<void(bool ok, const QString &reason)> done, std::function<void()> lost);
    // Attaches a plugin handle; events sent to it without a transaction go to events. done gets the handle, or
    // 0 with the server's reply (an error, or one of kind "timeout").
    void attach(const QString &plugin, EventHandler events,
                std::function<void(quint64 handleId, const Janus::Message &reply)> done);
    // Detaches the handle on the server; its events stop at once.
    void detach(quint64 handleId);
    // A plugin message: reply receives the plugin's answer (the event with the same transaction), or an error.
    void message(quint64 handleId, const QJsonObject &body, const QJsonObject &jsep, Reply reply);
    void trickle(quint64 handleId, int mlineIndex, const QString &candidate);
    void trickleCompleted(quint64 handleId);
    // A keep-alive answered by the server: done(true) when it answered in time.
    void ping(std::function<void(bool ok)> done);
    // Destroys the session on the server and closes the socket; no callback runs afterwards.
    void close();
    // The same, done so that the server keeps nothing of ours: plugin requests still on their way are waited
    // for first (a handle the server is still joining when its session goes can leave its participant in the
    // room for good), then the session is destroyed and the socket closed once the server confirmed it; all of
    // it within a transaction's time. No reply or event callback runs afterwards; ended runs at the end, later.
    void end(std::function<void()> ended);

    quint64 sessionId() const { return m_sessionId; }
    bool isOpen() const { return m_connection != nullptr && m_sessionId != 0; }

private:
    struct Pending
    {
        Reply reply;
        bool ackCompletes = false;
        bool createsSession = false;
        GSource *timeout = nullptr;
    };

    static void connected(GObject *source, GAsyncResult *result, void *self);
    static void received(SoupWebsocketConnection *connection, int type, GBytes *bytes, void *self);
    static void closedBySocket(SoupWebsocketConnection *connection, void *self);
    void send(QJsonObject request, Reply reply, bool ackCompletes = false);
    void handle(const Janus::Message &message);
    void fail();
    void dropConnection();
    // While ending: destroys the session once no request is on its way any more.
    void endWhenIdle();
    void finishEnd();

    EngineThread &m_thread;
    QString m_url;
    QString m_apiSecret;
    int m_transactionTimeoutMs = TransactionTimeoutMs;
    SoupSession *m_soup = nullptr;
    GCancellable *m_cancellable = nullptr;
    SoupWebsocketConnection *m_connection = nullptr;
    quint64 m_sessionId = 0;
    QHash<QString, Pending> m_pending;
    QHash<quint64, EventHandler> m_handlers;
    GSource *m_keepAlive = nullptr;
    GSource *m_endDeadline = nullptr;
    std::function<void(bool, const QString &)> m_opened;
    std::function<void()> m_lost;
    bool m_ending = false;
    bool m_destroying = false;
    std::function<void()> m_ended;
};
