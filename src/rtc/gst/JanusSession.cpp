/*
 * Runs one signalling session with the media server over a libsoup WebSocket, all on the engine
 * thread. open() connects, and connected() creates the session and starts the keep-alive. Every
 * request goes through send(), which files it in m_pending under its transaction with its own
 * timeout timer. received() parses each text frame for handle(), which either completes the
 * matching request or routes an event to the handler attach() registered for its sender. fail()
 * reports a lost socket or session through the opened or lost callback. close() tears everything
 * down at once, while end() first waits in endWhenIdle() for outstanding plugin requests and
 * destroys the session, then finishEnd() closes.
 */
#include "JanusSession.h"

#include "EngineThread.h"
#include "Logging.h"

#include <QJsonDocument>
#include <QUrl>
#include <algorithm>
#include <libsoup/soup.h>

namespace {
// libsoup opens WebSockets from http(s) addresses.
QString handshakeUrl(const QString &url)
{
    QUrl parsed(url);
    if (parsed.scheme() == QLatin1String("ws"))
        parsed.setScheme(QStringLiteral("http"));
    else if (parsed.scheme() == QLatin1String("wss"))
        parsed.setScheme(QStringLiteral("https"));
    return parsed.toString();
}
} // namespace

JanusSession::JanusSession(EngineThread &thread, const QString &url, const QString &apiSecret, int transactionTimeoutMs)
    : m_thread(thread), m_url(url), m_apiSecret(apiSecret), m_transactionTimeoutMs(transactionTimeoutMs)
{
}

JanusSession::~JanusSession()
{
    // close() cancels a connect still in flight, the timers and the socket signals, so they stop
    // calling into this object.
    close();
}

void JanusSession::open(std::function<void(bool, const QString &)> done, std::function<void()> lost)
{
    m_opened = std::move(done);
    m_lost = std::move(lost);
    m_soup = soup_session_new();
    // libsoup counts in whole seconds, and 0 would mean no timeout at all: 10000 ms gives 10 s,
    // while anything under 1000 ms is raised to 1 s.
    soup_session_set_timeout(m_soup, std::max(1, m_transactionTimeoutMs / 1000));
    m_cancellable = g_cancellable_new();
    // soup_message_new returns null for an address it cannot parse; done then still runs, but it
    // is handed to the engine thread instead of being called inside open().
    SoupMessage *request = soup_message_new("GET", handshakeUrl(m_url).toUtf8().constData());
    if (!request) {
        auto opened = std::move(m_opened);
        m_thread.invoke([opened, url = m_url] { opened(false, QStringLiteral("unusable address ") + url); });
        return;
    }
    // The subprotocol list must be a null-terminated array of mutable strings; the statics provide
    // one for every call.
    static char protocol[] = "janus-protocol";
    static char *protocols[] = {protocol, nullptr};
    // this travels as the callback's data; close() cancels m_cancellable so that connected()
    // learns the session is gone instead of using it.
    soup_session_websocket_connect_async(m_soup, request, nullptr, protocols, G_PRIORITY_DEFAULT, m_cancellable,
                                         &JanusSession::connected, this);
    // The pending connect keeps its own reference to the message.
    g_object_unref(request);
}

void JanusSession::connected(GObject *source, GAsyncResult *result, void *self)
{
    GError *error = nullptr;
    // On success the connection is a new reference, which m_connection owns until dropConnection()
    // releases it.
    SoupWebsocketConnection *connection = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    if (!connection) {
        // Cancellation comes only from close(), possibly inside the destructor, so self must not
        // be touched in that case.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        const QString reason = QString::fromUtf8(error ? error->message : "unknown");
        g_clear_error(&error);
        if (cancelled)
            return; // the session is gone
        auto *session = static_cast<JanusSession *>(self);
        // Moved out so that done runs at most once, even if the socket closes later.
        if (auto opened = std::move(session->m_opened))
            opened(false, reason);
        return;
    }
    auto *session = static_cast<JanusSession *>(self);
    session->m_connection = connection;
    // Both handlers take the session as data, which is how dropConnection() disconnects them in
    // one call.
    g_signal_connect(connection, "message", G_CALLBACK(&JanusSession::received), session);
    g_signal_connect(connection, "closed", G_CALLBACK(&JanusSession::closedBySocket), session);
    // The create completes only on the server's answer. A reply that is not success or carries no
    // new id, such as an error or a timeout, closes the socket before done(false) reports the
    // reason.
    session->send(Janus::createSessionRequest(), [session](const Janus::Message &reply) {
        auto opened = std::move(session->m_opened);
        if (reply.kind != QLatin1String("success") || reply.dataId == 0) {
            const QString reason = reply.errorReason.isEmpty() ? reply.kind : reply.errorReason;
            session->dropConnection();
            if (opened)
                opened(false, reason);
            return;
        }
        session->m_sessionId = reply.dataId;
        // If end() was called while the create was on its way, it kept this reply so the id
        // becomes known; handle() then runs endWhenIdle(), which destroys the new session, so no
        // keep-alive is started.
        if (session->m_ending)
            return; // made only to be destroyed at once
        // Repeats every KeepAliveIntervalMs for as long as the session lives. Each keep-alive
        // completes on its ack, and an error or a timeout counts as losing the session.
        session->m_keepAlive = session->m_thread.runLater(KeepAliveIntervalMs, [session] {
            session->send(
                Janus::keepAliveRequest(session->m_sessionId),
                [session](const Janus::Message &answer) {
                    if (answer.kind == QLatin1String("error") || answer.kind == QLatin1String("timeout"))
                        session->fail();
                },
                true);
            return true;
        });
        if (opened)
            opened(true, {});
    });
}

void JanusSession::received(SoupWebsocketConnection *, int type, GBytes *bytes, void *self)
{
    // Only text frames carry messages; binary frames and messages that do not parse are dropped.
    if (type != SOUP_WEBSOCKET_DATA_TEXT)
        return;
    gsize size = 0;
    const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    const Janus::Message message = Janus::parseMessage(QByteArray(data, qsizetype(size)));
    if (message.valid)
        static_cast<JanusSession *>(self)->handle(message);
}

void JanusSession::closedBySocket(SoupWebsocketConnection *, void *self)
{
    auto *session = static_cast<JanusSession *>(self);
    qCInfo(lcRtc) << "Media server socket closed";
    session->fail();
}

void JanusSession::handle(const Janus::Message &message)
{
    // Answers carry their request's transaction. Messages without one, or with one that is no
    // longer pending, fall through to the session and handle events below.
    if (!message.transaction.isEmpty()) {
        auto it = m_pending.find(message.transaction);
        if (it != m_pending.end()) {
            // A plugin message is answered first by an ack and later by an event with the same
            // transaction, so its entry stays until that event. Requests sent with ackCompletes,
            // such as trickle or keep-alive, end on the ack.
            if (message.kind == QLatin1String("ack") && !it->ackCompletes)
                return; // the plugin's answer follows with the same transaction
            // The entry is taken out and its timer cancelled before the reply runs, so the reply
            // may send new requests and the timeout cannot fire for this request afterwards.
            Pending pending = std::move(*it);
            m_pending.erase(it);
            cancelSource(pending.timeout);
            if (pending.reply)
                pending.reply(message);
            // The request just answered may have been the last one end() was waiting for.
            if (m_ending)
                endWhenIdle();
            return;
        }
    }
    if (m_ending)
        return; // nobody listens any more
    // A timeout naming our own session means the server no longer knows it.
    if (message.kind == QLatin1String("timeout") && message.sessionId == m_sessionId) {
        fail(); // the server dropped our session
        return;
    }
    if (message.senderId != 0) {
        const auto handler = m_handlers.constFind(message.senderId);
        if (handler != m_handlers.cend()) {
            const EventHandler events = *handler; // the handler may detach itself
            events(message);
        }
    }
}

void JanusSession::send(QJsonObject request, Reply reply, bool ackCompletes)
{
    // Without a socket the reply still arrives, as an error with the reason "not connected",
    // through the engine thread rather than from inside send().
    if (!m_connection) {
        if (reply) {
            Janus::Message failed;
            failed.kind = QStringLiteral("error");
            failed.errorReason = QStringLiteral("not connected");
            m_thread.invoke([reply, failed] { reply(failed); });
        }
        return;
    }
    if (!m_apiSecret.isEmpty())
        request.insert(QStringLiteral("apisecret"), m_apiSecret);
    // Requests are matched by the transaction the request builder put in; inserting replaces any
    // entry already held under the same transaction.
    const QString transaction = request.value(QStringLiteral("transaction")).toString();
    Pending pending;
    pending.reply = std::move(reply);
    pending.ackCompletes = ackCompletes;
    // Marks the session create, so that end() keeps its reply.
    pending.createsSession = request.value(QStringLiteral("janus")).toString() == QLatin1String("create");
    // One-shot timer: unless an answer removed the entry first, it delivers a message of kind
    // timeout to the reply and lets a waiting end() go on.
    pending.timeout = m_thread.runLater(m_transactionTimeoutMs, [this, transaction] {
        auto it = m_pending.find(transaction);
        if (it == m_pending.end())
            return false;
        Pending expired = std::move(*it);
        m_pending.erase(it);
        g_source_unref(expired.timeout); // destroyed by returning false
        qCWarning(lcRtc) << "Media server request timed out";
        Janus::Message timedOut;
        timedOut.kind = QStringLiteral("timeout");
        if (expired.reply)
            expired.reply(timedOut);
        if (m_ending)
            endWhenIdle();
        return false;
    });
    m_pending.insert(transaction, std::move(pending));
    const QByteArray text = QJsonDocument(request).toJson(QJsonDocument::Compact);
    // The compact JSON goes out as one text frame; QByteArray keeps it NUL-terminated, as libsoup
    // expects.
    soup_websocket_connection_send_text(m_connection, text.constData());
}

void JanusSession::attach(const QString &plugin, EventHandler events,
                          std::function<void(quint64, const Janus::Message &)> done)
{
    send(Janus::attachRequest(m_sessionId, plugin),
         [this, events = std::move(events), done = std::move(done)](const Janus::Message &reply) {
             // The new handle's id is the reply's data id; a reply other than success, or an id of
             // 0, is reported as handle 0 together with that reply.
             if (reply.kind != QLatin1String("success") || reply.dataId == 0) {
                 qCWarning(lcRtc).noquote()
                     << "Attaching to the media server's plugin failed:" << reply.kind << reply.errorReason;
                 done(0, reply);
                 return;
             }
             // Registered before done runs, so events arriving right after attaching reach the
             // handler.
             m_handlers.insert(reply.dataId, events);
             done(reply.dataId, reply);
         });
}

void JanusSession::detach(quint64 handleId)
{
    // Removed first so events for the handle stop at once; the detach reply is not awaited.
    m_handlers.remove(handleId);
    send(Janus::detachRequest(m_sessionId, handleId), {});
}

void JanusSession::message(quint64 handleId, const QJsonObject &body, const QJsonObject &jsep, Reply reply)
{
    send(Janus::messageRequest(m_sessionId, handleId, body, jsep), std::move(reply));
}

void JanusSession::trickle(quint64 handleId, int mlineIndex, const QString &candidate)
{
    // Trickle requests complete on the server's ack, so they never hold back end().
    send(Janus::trickleRequest(m_sessionId, handleId, mlineIndex, candidate), {}, true);
}

void JanusSession::trickleCompleted(quint64 handleId)
{
    send(Janus::trickleCompletedRequest(m_sessionId, handleId), {}, true);
}

void JanusSession::ping(std::function<void(bool)> done)
{
    // Only an ack counts as true; an error, "not connected" or a timeout gives false.
    send(
        Janus::keepAliveRequest(m_sessionId),
        [done = std::move(done)](const Janus::Message &answer) { done(answer.kind == QLatin1String("ack")); }, true);
}

void JanusSession::fail()
{
    // While ending, a lost socket or session simply finishes the end.
    if (m_ending) {
        finishEnd();
        return;
    }
    // Both callbacks are taken out before the connection drops. opened wins while open() is still
    // pending and lost afterwards, and neither can run twice.
    auto lost = std::move(m_lost);
    auto opened = std::move(m_opened);
    dropConnection();
    if (opened)
        opened(false, QStringLiteral("the socket closed"));
    else if (lost)
        lost();
}

void JanusSession::dropConnection()
{
    // Pending requests are dropped without their replies being called.
    cancelSource(m_keepAlive);
    for (Pending &pending : m_pending)
        cancelSource(pending.timeout);
    m_pending.clear();
    m_handlers.clear();
    if (m_connection) {
        // Disconnected before closing, so the socket's closed signal does not reach fail() again.
        g_signal_handlers_disconnect_by_data(m_connection, this);
        if (soup_websocket_connection_get_state(m_connection) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(m_connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        g_object_unref(m_connection);
        m_connection = nullptr;
    }
    // From here on sessionId() is 0 and isOpen() is false.
    m_sessionId = 0;
}

void JanusSession::close()
{
    // The callbacks are cleared first, so nothing below reports to the owner.
    m_opened = nullptr;
    m_lost = nullptr;
    cancelSource(m_endDeadline);
    if (m_cancellable) {
        // A connect still in flight then ends in connected() with a cancellation, which it
        // ignores.
        g_cancellable_cancel(m_cancellable);
        g_clear_object(&m_cancellable);
    }
    if (m_connection && m_sessionId != 0) {
        // The destroy request gets no pending entry and no wait, because the socket closes right
        // after it.
        QJsonObject destroy = Janus::destroySessionRequest(m_sessionId);
        if (!m_apiSecret.isEmpty())
            destroy.insert(QStringLiteral("apisecret"), m_apiSecret);
        soup_websocket_connection_send_text(m_connection,
                                            QJsonDocument(destroy).toJson(QJsonDocument::Compact).constData());
    }
    dropConnection();
    if (m_soup) {
        // Aborts anything still queued on the libsoup session before it is released.
        soup_session_abort(m_soup);
        g_clear_object(&m_soup);
    }
}

void JanusSession::end(std::function<void()> ended)
{
    // A second end() only replaces the callback that runs at the end.
    m_ended = std::move(ended);
    m_opened = nullptr;
    m_lost = nullptr;
    if (m_ending)
        return;
    m_ending = true;
    // Events stop at once, and no keep-alive is sent while ending.
    m_handlers.clear();
    cancelSource(m_keepAlive);
    // The answers still to come are awaited, but no longer delivered, except the new session's id: the
    // session is then destroyed as soon as it exists.
    for (Pending &pending : m_pending) {
        if (!pending.createsSession)
            pending.reply = nullptr;
    }
    if (!m_connection) {
        finishEnd(); // nothing reached the server yet (or the socket is gone)
        return;
    }
    // A server that answers nothing does not hold the end (and a join waiting behind it) any longer.
    m_endDeadline = m_thread.runLater(m_transactionTimeoutMs, [this] {
        // Taken out first so that finishEnd() does not cancel this running source; it is released
        // afterwards, and returning false removes it.
        GSource *done = std::exchange(m_endDeadline, nullptr);
        qCWarning(lcRtc) << "The media server did not confirm the end of our session";
        finishEnd();
        cancelSource(done);
        return false;
    });
    // Destroys the session now, or waits for the pending plugin answers first.
    endWhenIdle();
}

void JanusSession::endWhenIdle()
{
    // A single destroy request is sent; its reply, or its timeout, finishes the end.
    if (m_destroying)
        return;
    // Requests that complete on their ack do not hold the end. Any other pending request, such as
    // a plugin message or an attach, does, and handle() or its timeout calls back here once it is
    // answered.
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (!it->ackCompletes) {
            qCDebug(lcRtc) << "Ending media server session" << m_sessionId << "after request" << it.key();
            return; // its answer first
        }
    }
    // Without a socket or a session id there is nothing to destroy on the server.
    if (!m_connection || m_sessionId == 0) {
        finishEnd();
        return;
    }
    m_destroying = true;
    qCDebug(lcRtc) << "Destroying media server session" << m_sessionId;
    // Any answer ends the wait, including an error or a timeout.
    send(Janus::destroySessionRequest(m_sessionId), [this](const Janus::Message &reply) {
        qCDebug(lcRtc) << "Media server session" << m_sessionId << "ended:" << reply.kind;
        m_sessionId = 0; // destroyed, or given up on: close() does not ask again
        finishEnd();
    });
}

void JanusSession::finishEnd()
{
    cancelSource(m_endDeadline);
    // m_ending is cleared before close(), and ended is handed to the engine thread after it. So
    // ended finds the socket already closed, and a later end() starts afresh.
    auto ended = std::move(m_ended);
    m_ending = false;
    close();
    if (ended)
        m_thread.invoke(std::move(ended));
}
