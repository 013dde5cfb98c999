#pragma once

// Owner: the test's GUI thread (the server runs on the event loop of the thread that made it).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request and answers each with what the
// responder returns; a responder that returns a reply with `hang` set never answers.
class LoopbackServer : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray target;                     // path and query as sent
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool hang = false;    // never answer
        bool trickle = false; // send the headers, then one body byte every 50 ms, never finishing
        bool cutOff = false;  // announce twice the body's length, send the body, then close the connection
        bool unsized = false; // announce no length: the body runs until the connection closes
        QByteArray location;  // sent as the Location header when set (a redirect)
    };
    using Responder = std::function<Reply(const Request &)>;

    LoopbackServer()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_buffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("loopback server cannot listen: %s", qPrintable(m_server.errorString()));
    }

    ~LoopbackServer() override
    {
        // The sockets die with the server, after our own members: they must not call back into us.
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->disconnect(this);
    }

    // Answers every request with the same reply.
    void respondWith(int status, const QByteArray &body)
    {
        m_responder = [status, body](const Request &) { return Reply{status, body}; };
    }
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(path);
    }
    const QList<Request> &requests() const { return m_requests; }

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            request.method = start.value(0);
            request.target = start.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            const qsizetype length = request.headers.value("content-length", "0").toLongLong();
            if (buffer.size() < headerEnd + 4 + length)
                return;
            request.body = buffer.mid(headerEnd + 4, length);
            buffer.remove(0, headerEnd + 4 + length);
            m_requests.append(request);
            const Reply reply = m_responder ? m_responder(request) : Reply{};
            if (reply.hang)
                continue;
            if (reply.trickle) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
                auto *timer = new QTimer(socket);
                connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                timer->start(50);
                continue;
            }
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reason(reply.status) + "\r\n";
            out += "Content-Type: " + reply.contentType + "\r\n";
            if (!reply.location.isEmpty())
                out += "Location: " + reply.location + "\r\n";
            if (reply.unsized)
                out += "Connection: close\r\n\r\n";
            else
                out += "Content-Length: " + QByteArray::number(reply.body.size() * (reply.cutOff ? 2 : 1)) + "\r\n\r\n";
            out += reply.body;
            socket->write(out);
            if (reply.cutOff || reply.unsized)
                socket->disconnectFromHost();
        }
    }
    static QByteArray reason(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<Request> m_requests;
    Responder m_responder;
};
