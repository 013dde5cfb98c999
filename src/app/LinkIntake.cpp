#include "LinkIntake.h"

#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kAnswer = QByteArrayLiteral("ok");
constexpr qsizetype kHeaderBytes = 4;

} // namespace

namespace LessonLinks {

bool isLessonLink(const QString &text)
{
    static const QString prefixes[] = {QStringLiteral("vldn://lesson"), QStringLiteral("tamsilo://lesson"),
                                       QStringLiteral("pernaxi://lesson")};
    for (const QString &prefix : prefixes) {
        if (text.startsWith(prefix, Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool startsWithLessonLink(const QStringList &links)
{
    return !links.isEmpty() && isLessonLink(links.first());
}

QStringList fromArguments(int argc, char **argv)
{
    QStringList links;
    for (int i = 1; i < argc; ++i)
        links.append(QString::fromLocal8Bit(argv[i]));
    return links;
}

} // namespace LessonLinks

LinkIntake::LinkIntake(QObject *parent) : QObject(parent), m_server(new QLocalServer(this))
{
    // The socket file is made readable and writable by its owner only.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &LinkIntake::acceptConnections);
}

LinkIntake::~LinkIntake() = default;

QString LinkIntake::defaultServerName()
{
    // Qt hands out the runtime folder only when it is the user's own and closed to others.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        // Never a bare name: that lands in the shared /tmp, where another user could take it first.
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        folder = cache.isEmpty() ? QString() : cache + QStringLiteral("/valdrin");
        if (!folder.isEmpty() && !isPrivateFolder(folder)) {
            qCWarning(lcApp) << "No private folder for the lesson-link socket:" << folder;
            folder.clear();
        }
    }
    if (folder.isEmpty())
        return {}; // the process then runs on its own
    return folder + QStringLiteral("/valdrin-links");
}

bool LinkIntake::isPrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    const QByteArray native = QFile::encodeName(path);
    ::chmod(native.constData(), S_IRWXU);
    struct stat status = {};
    return ::lstat(native.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
           (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

LinkIntake::Role LinkIntake::claimOrForward(const QString &serverName, const QStringList &links)
{
    // Twice: a process that starts at the same moment may take the socket between our look and our claim.
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (forward(serverName, links, kForwardTimeoutMs)) {
        case ForwardResult::Delivered:
            return Role::Forwarded;
        case ForwardResult::NoAnswer:
            // The links must not be lost with this launch: it runs on its own and takes them itself.
            qCWarning(lcApp) << "Another instance holds" << serverName << "but does not answer; running on its own";
            return Role::Primary;
        case ForwardResult::NoServer:
        case ForwardResult::Invalid:
            break;
        }
        if (listen(serverName))
            return Role::Primary;
        if (m_server->serverError() != QAbstractSocket::AddressInUseError)
            break;
    }
    qCWarning(lcApp) << "Cannot listen for lesson links on" << serverName << ":" << m_server->errorString();
    return Role::Primary;
}

bool LinkIntake::listen(const QString &serverName)
{
    if (m_server->listen(serverName))
        return true;
    if (m_server->serverError() != QAbstractSocket::AddressInUseError)
        return false;
    // The file may be left over from a process that crashed; it is stale only if nobody answers on it.
    QLocalSocket probe;
    probe.connectToServer(serverName);
    if (probe.waitForConnected(500)) {
        probe.abort();
        return false;
    }
    QLocalServer::removeServer(serverName);
    return m_server->listen(serverName);
}

bool LinkIntake::isListening() const
{
    return m_server->isListening();
}

QString LinkIntake::serverPath() const
{
    return m_server->fullServerName();
}

LinkIntake::ForwardResult LinkIntake::forward(const QString &serverName, const QStringList &links, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return socket.error() == QLocalSocket::SocketTimeoutError ? ForwardResult::NoAnswer : ForwardResult::NoServer;

    socket.write(encodeMessage(links));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(timeoutMs))
            return ForwardResult::NoAnswer;
    }
    QByteArray answer;
    while (answer.size() < kAnswer.size()) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(timeoutMs))
            break;
        answer += socket.read(kAnswer.size() - answer.size());
    }
    socket.abort();
    return answer == kAnswer ? ForwardResult::Delivered : ForwardResult::NoAnswer;
}

QByteArray LinkIntake::encodeMessage(const QStringList &links)
{
    QByteArray body;
    for (const QString &link : links) {
        body += link.toUtf8();
        body += '\0';
    }
    QByteArray message(kHeaderBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(body.size()), message.data());
    return message + body;
}

QStringList LinkIntake::decodeLinks(const QByteArray &body)
{
    QStringList links;
    qsizetype start = 0;
    while (links.size() < kMaximumLinks) {
        const qsizetype end = body.indexOf('\0', start);
        if (end < 0)
            break; // a link cut off by the size limit is dropped, never handed on in part
        links.append(QString::fromUtf8(body.constData() + start, end - start));
        start = end + 1;
    }
    return links;
}

std::optional<QStringList> LinkIntake::linksOfMessage(const QByteArray &received)
{
    if (received.size() < kHeaderBytes)
        return std::nullopt;
    const qsizetype declared = qFromBigEndian<quint32>(received.constData());
    const qsizetype bodyBytes = qMin(declared, kMaximumMessageBytes);
    if (received.size() < kHeaderBytes + bodyBytes)
        return std::nullopt;
    return decodeLinks(received.mid(kHeaderBytes, bodyBytes));
}

void LinkIntake::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        m_connections.insert(socket, Connection{});
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // A launch that went away before its message was complete is dropped.
            m_connections.remove(socket);
            socket->deleteLater();
        });
        // A connection that never completes its message must not hold its buffer forever.
        QTimer::singleShot(kConnectionTimeoutMs, socket, [socket] { socket->abort(); });
        readFrom(socket);
    }
}

void LinkIntake::readFrom(QLocalSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->finished)
        return;
    QByteArray &received = it->received;
    const qsizetype limit = kHeaderBytes + kMaximumMessageBytes;
    received += socket->read(limit - received.size());
    if (linksOfMessage(received))
        finish(socket);
}

void LinkIntake::finish(QLocalSocket *socket)
{
    Connection &connection = m_connections[socket];
    connection.finished = true;
    const QStringList links = linksOfMessage(connection.received).value_or(QStringList());
    connection.received.clear();

    // Answer first, so the launch that sent the links can exit while we act on them.
    socket->write(kAnswer);
    socket->flush();
    socket->disconnectFromServer();

    if (links.isEmpty())
        emit reopenRequested();
    else
        emit linksReceived(links);
}
