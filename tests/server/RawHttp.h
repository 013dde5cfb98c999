#pragma once

#include "LessonServerProcess.h"

#include <QByteArray>

// HTTP spoken by hand over loopback sockets, for tests that send what no HTTP client would: requests without
// end, slow ones, many clients from several addresses (all of 127.0.0.0/8 is this machine).

// A connection to the server on 127.0.0.1 from the given loopback address; -1 when it could not connect.
int connectFrom(const char *source, quint16 port);
bool sendAll(int socket, const QByteArray &bytes);
// Whether the server closed the connection within `waitMs` (what it sent before is read and dropped).
bool closedByServer(int socket, int waitMs);
// The first answer in the bytes the server sent.
LessonServerProcess::HttpReply firstAnswer(const QByteArray &received);
// Sends the bytes as they are, from the given address, and reads until the server closes the connection (also
// when it closed before it took all the bytes); the first answer counts.
LessonServerProcess::HttpReply exchangeFrom(const char *source, quint16 port, const QByteArray &request);

struct Flood
{
    LessonServerProcess::HttpReply reply;
    qint64 sentBytes = 0;
};
// Sends `head`, then `piece` again and again up to `totalBytes`, reading the server's answer as it comes, until
// the server has closed the connection (or everything was sent and answered).
Flood flood(quint16 port, const QByteArray &head, const QByteArray &piece, qint64 totalBytes);

// The most memory the process has held, from its status file.
qint64 peakMemoryKiB(qint64 pid);
