#include "RawHttp.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

int connectFrom(const char *source, quint16 port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The local port stays 0, so bind only fixes the source address and the system picks an
    // ephemeral port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The descriptor is checked first so bind and connect never run on -1; on any failure an open
    // descriptor is closed and -1 returned.
    if (socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(socket, reinterpret_cast<const sockaddr *>(&remote), sizeof remote) != 0) {
        if (socket >= 0)
            ::close(socket);
        return -1;
    }
    return socket;
}

bool sendAll(int socket, const QByteArray &bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a SIGPIPE that would end the test process.
        const ssize_t written = ::send(socket, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (written <= 0)
            return false;
        sent += written;
    }
    return true;
}

bool closedByServer(int socket, int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    pollfd readable{socket, POLLIN, 0};
    do {
        // Each poll waits only for what is left of the deadline; a timeout or poll error means the
        // server did not close in time.
        if (::poll(&readable, 1, int(deadline.remainingTime())) <= 0)
            return false;
        char buffer[4096];
        // Whatever the server still sends is read and dropped so that a later end of stream can be
        // seen; MSG_DONTWAIT keeps a spurious wakeup from blocking.
        const ssize_t read = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (read == 0 || (read < 0 && errno != EAGAIN))
            return true;
    } while (!deadline.hasExpired());
    return false;
}

LessonServerProcess::HttpReply firstAnswer(const QByteArray &received)
{
    LessonServerProcess::HttpReply reply;
    const qsizetype headersEnd = received.indexOf("\r\n\r\n");
    // Bytes without a status line, or without the blank line that ends the headers, give a
    // default-constructed reply.
    if (received.startsWith("HTTP/1.1 ") && headersEnd > 0) {
        // Bytes 9 to 11 are the status digits: "HTTP/1.1 413 Payload Too Large" gives 413.
        reply.status = received.mid(9, 3).toInt();
        static const QRegularExpression length(QStringLiteral("\r\ncontent-length: *(\\d+)"),
                                               QRegularExpression::CaseInsensitiveOption);
        // Only the status line and headers are searched, so body text cannot match; the leading
        // \r\n makes the match start at a header name.
        const auto match = length.match(QString::fromLatin1(received.left(headersEnd + 2)));
        // With no Content-Length the length is -1, which takes everything after the blank line;
        // with "Content-Length: 5" only five body bytes are kept, so any later response is
        // ignored.
        reply.body = received.mid(headersEnd + 4, match.hasMatch() ? match.captured(1).toInt() : -1);
    }
    return reply;
}

LessonServerProcess::HttpReply exchangeFrom(const char *source, quint16 port, const QByteArray &request)
{
    const int socket = connectFrom(source, port);
    if (socket < 0)
        return {};
    // A failed send is ignored on purpose: the server may close before taking the whole request,
    // and its answer still counts.
    sendAll(socket, request);
    QByteArray received;
    QDeadlineTimer deadline(30000);
    pollfd readable{socket, POLLIN, 0};
    while (!deadline.hasExpired() && ::poll(&readable, 1, int(deadline.remainingTime())) > 0) {
        char buffer[4096];
        const ssize_t read = ::recv(socket, buffer, sizeof buffer, 0);
        if (read <= 0)
            break;
        received.append(buffer, read);
    }
    ::close(socket);
    return firstAnswer(received);
}

Flood flood(quint16 port, const QByteArray &head, const QByteArray &piece, qint64 totalBytes)
{
    Flood result;
    const int socket = connectFrom("127.0.0.1", port);
    if (socket < 0)
        return result;
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    QByteArray pending = head;
    QByteArray received;
    bool sending = true;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        // POLLOUT is requested only while more remains to send; after that the loop just waits for
        // the answer and the close.
        pollfd events{socket, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&events, 1, int(deadline.remainingTime())) <= 0)
            break;
        if (events.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t read = ::recv(socket, buffer, sizeof buffer, 0);
            if (read == 0 || (read < 0 && errno != EAGAIN))
                break;
            if (read > 0)
                received.append(buffer, read);
        }
        if (sending && (events.revents & POLLOUT)) {
            // sentBytes includes the head, and each refill is a whole piece, so the total can
            // overshoot: head 100, piece 1000, total 2500 sends 100, 1100, 2100, then 3100 bytes.
            if (pending.isEmpty() && result.sentBytes < totalBytes)
                pending = piece;
            const ssize_t written = ::send(socket, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
            if (written < 0 && errno != EAGAIN) {
                sending = false; // the server closed it
            } else if (written > 0) {
                result.sentBytes += written;
                pending.remove(0, written);
                // A zero-byte write or an EAGAIN leaves pending and sending as they were.
                sending = !pending.isEmpty() || result.sentBytes < totalBytes;
            }
        }
    }
    ::close(socket);
    result.reply = firstAnswer(received);
    return result;
}

qint64 peakMemoryKiB(qint64 pid)
{
    // Returns -1 when the status file cannot be opened, for example after the process has exited.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
