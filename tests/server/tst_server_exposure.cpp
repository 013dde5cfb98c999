// The reference server as an attacker meets it on loopback: requests without end, slow clients, many
// connections, floods of wrong passwords. Each case fails on a server that reads what it is sent whole, gives each
// connection a thread of its own, or hashes every password it is sent.
#include "AccountStore.h"
#include "LessonServerProcess.h"
#include "RawHttp.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QtTest>
#include <atomic>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class TestServerExposure : public QObject
{
    Q_OBJECT

private slots:
    void requestsAreBoundedBeforeTheyAreRead_data();
    void requestsAreBoundedBeforeTheyAreRead();
    void slowClientsLockNobodyOut();
    void aRequestHasADeadline();
    void connectionsAreCappedPerAddressAndOverall();
    void failedPasswordSignInsAreLimited();
    void aClientThatWaitsToSendItsBodyIsAsked();
};

// Each row sends a head, then floods with a piece, and names the HTTP status and envelope code the
// server must answer with once it stops reading.
void TestServerExposure::requestsAreBoundedBeforeTheyAreRead_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("code");
    // A chunk size line is hexadecimal, so "8000" announces exactly 0x8000 = 32768 bytes, and the
    // chunk is well-formed however often it is repeated.
    const QByteArray chunk = "8000\r\n" + QByteArray(0x8000, 'a') + "\r\n";
    QTest::newRow("request line without end") << QByteArray("POST /") << QByteArray(65536, 'a') << 431 << 1014;
    QTest::newRow("header line without end")
        << QByteArray("POST /User/loginCode HTTP/1.1\r\nHost: a\r\nX-Long: ") << QByteArray(65536, 'a') << 431 << 1014;
    // Every header line here is complete, 17 bytes each, 4096 of them (69632 bytes): the bound
    // must cover the header block as a whole, not just a single line.
    QTest::newRow("headers without end") << QByteArray("POST /User/loginCode HTTP/1.1\r\n")
                                         << QByteArray("X-Header: value\r\n").repeated(4096) << 431 << 1014;
    // Chunked bodies and unlimited lengths on methods the paths do not take must be refused by
    // method (405) before any body is read.
    QTest::newRow("chunked PUT") << QByteArray("PUT /User/loginCode HTTP/1.1\r\nHost: a\r\n"
                                               "Transfer-Encoding: chunked\r\n\r\n")
                                 << chunk << 405 << 1013;
    QTest::newRow("PATCH without a length")
        << QByteArray("PATCH /Log/rtcLog HTTP/1.1\r\nHost: a\r\n\r\n") << QByteArray(65536, 'a') << 405 << 1013;
    QTest::newRow("DELETE with a huge length")
        << QByteArray("DELETE /Log/rtcLog HTTP/1.1\r\nHost: a\r\nContent-Length: 4000000000\r\n\r\n")
        << QByteArray(65536, 'a') << 405 << 1013;
    QTest::newRow("chunked POST to an unknown path")
        << QByteArray("POST /upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n") << chunk << 404 << 1009;
    // A length of four billion on a path that exists must be refused by its size (413), not by
    // reading toward it.
    QTest::newRow("POST with a huge length") << QByteArray("POST /User/loginCode HTTP/1.1\r\nHost: a\r\n"
                                                           "Content-Length: 4000000000\r\n\r\n")
                                             << QByteArray(65536, 'a') << 413 << 1008;
}

void TestServerExposure::requestsAreBoundedBeforeTheyAreRead()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, piece);
    QFETCH(int, httpStatus);
    QFETCH(int, code);
    // 128 << 20 is 128 MiB; the server must stop taking bytes before a quarter of it, 32 MiB.
    constexpr qint64 floodBytes = 128 << 20;
    LessonServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const qint64 pid = server.process().processId();
    QCOMPARE(server.post("init/getPCConfig", "{}").status, 200);
    // The baseline is taken after a first answered request, so memory the server takes to warm up
    // is not counted as growth from the flood.
    const qint64 before = peakMemoryKiB(pid);

    const Flood result = flood(server.port(), head, piece, floodBytes);
    QCOMPARE(result.reply.status, httpStatus);
    QCOMPARE(result.reply.envelope()["code"].toInt(-1), code);
    // The server stopped taking bytes long before the end, and held none of them.
    QVERIFY2(result.sentBytes < floodBytes / 4, qPrintable(QString::number(result.sentBytes)));
    const qint64 grownKiB = peakMemoryKiB(pid) - before;
    QVERIFY2(grownKiB < 16 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(grownKiB)));
    // After the refusal the same process must still answer, so bounding a request must not take
    // the server down.
    QCOMPARE(server.post("init/getPCConfig", "{}").status, 200);
}

void TestServerExposure::slowClientsLockNobodyOut()
{
    constexpr int slowClients = 40;
    LessonServerProcess server;
    // The slow requests outlast the test: only the server's capacity decides whether others get through.
    QVERIFY2(server.start({"--request-deadline-ms", "600000"}), qPrintable(server.errorString()));
    // A student code lets the sign-in below go through while the slow clients hold their
    // connections.
    const QString code = server.createLesson().value("codes")["student"].toString();
    std::vector<int> slow;
    for (int i = 0; i < slowClients; ++i) {
        const QByteArray source = QByteArray("127.0.0.") + QByteArray::number(2 + i / 10);
        const int socket = connectFrom(source.constData(), server.port());
        QVERIFY(socket >= 0);
        // The header line is opened and never ended, so none of these requests can be answered.
        QVERIFY(sendAll(socket, "POST /User/loginCode HTTP/1.1\r\nHost: a\r\nX-Slow: "));
        slow.push_back(socket);
    }
    std::atomic<bool> done{false};
    // One byte per slow client every 200 ms keeps each connection active without ever finishing
    // its header line.
    std::thread trickle([&] {
        while (!done) {
            for (const int socket : slow)
                sendAll(socket, "x");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // The thread is stopped and joined before the sockets are closed, so it never writes to a
    // descriptor that has already been closed.
    const auto closeSlow = qScopeGuard([&] {
        done = true;
        trickle.join();
        for (const int socket : slow)
            ::close(socket);
    });

    httplib::Client http("127.0.0.1", server.port());
    // Twenty seconds to answer; if the sign-in is stuck behind the slow clients, the call fails
    // and answered is empty.
    http.set_read_timeout(20, 0);
    const auto answered =
        http.Post("/User/loginCode", R"({"code":")" + code.toStdString() + R"("})", "application/json");
    QVERIFY2(answered, "a sign-in waited behind slow clients");
    // Envelope code 0 is the successful sign-in; -1 stands for a reply without a code.
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(answered->body)).object()["code"].toInt(-1), 0);
    // The slow connections must still be open: the sign-in got through without the server dropping
    // them to make room.
    for (const int socket : slow)
        QVERIFY(!closedByServer(socket, 0));
}

void TestServerExposure::aRequestHasADeadline()
{
    LessonServerProcess server;
    // A one-second deadline against a 30-second loop below: the server has to cut the request off
    // about 29 seconds before the test gives up.
    QVERIFY2(server.start({"--request-deadline-ms", "1000"}), qPrintable(server.errorString()));
    const int socket = connectFrom("127.0.0.1", server.port());
    QVERIFY(socket >= 0);
    const auto closeSocket = qScopeGuard([socket] { ::close(socket); });
    // Each byte comes well within any per-read time-out, the request as a whole never does.
    QVERIFY(sendAll(socket, "POST /User/loginCode HTTP/1.1\r\nHost: a\r\nX-Slow: "));
    bool closed = false;
    QDeadlineTimer deadline(30000);
    while (!closed && !deadline.hasExpired()) {
        sendAll(socket, "x");
        // The byte is sent first, so every check follows fresh activity on the connection and only
        // the deadline can explain a close.
        closed = closedByServer(socket, 100);
    }
    QVERIFY2(closed, "a request that never ends kept its connection");

    // SIGTERM ends the server while such a request is under way.
    const int another = connectFrom("127.0.0.1", server.port());
    QVERIFY(another >= 0);
    const auto closeAnother = qScopeGuard([another] { ::close(another); });
    // No blank line ends this head, so the request is still being read when the signal comes.
    QVERIFY(sendAll(another, "POST /User/loginCode HTTP/1.1\r\nHost: a\r\n"));
    // On Unix, QProcess::terminate sends SIGTERM; exit code 0 means the server shut down cleanly
    // despite the open request.
    server.process().terminate();
    QVERIFY(server.process().waitForFinished(10000));
    QCOMPARE(server.process().exitCode(), 0);
}

void TestServerExposure::connectionsAreCappedPerAddressAndOverall()
{
    LessonServerProcess server;
    QVERIFY2(server.start({"--max-connections-per-address", "3", "--max-connections", "5"}),
             qPrintable(server.errorString()));
    const QByteArray request = "POST /init/getPCConfig HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}";
    // Answered, or closed unanswered (a refused connection is closed at once).
    const auto served = [](int socket, const QByteArray &bytes) {
        if (socket < 0 || !sendAll(socket, bytes))
            return false;
        char buffer[512];
        pollfd readable{socket, POLLIN, 0};
        // A refused connection makes recv return 0, and a timeout makes poll return 0; either
        // gives false, and so does any status other than 200.
        return ::poll(&readable, 1, 20000) > 0 && ::recv(socket, buffer, sizeof buffer, 0) > 12 &&
               QByteArray(buffer, 12) == "HTTP/1.1 200";
    };
    std::vector<int> open;
    const auto closeAll = qScopeGuard([&] {
        for (const int socket : open)
            ::close(socket);
    });
    // Three from one address are served; a fourth from it is closed unserved.
    for (int i = 0; i < 3; ++i) {
        open.push_back(connectFrom("127.0.0.1", server.port()));
        QVERIFY(served(open.back(), request));
    }
    const int fourth = connectFrom("127.0.0.1", server.port());
    QVERIFY(!served(fourth, request));
    ::close(fourth);
    // Another address has room of its own, up to the server's cap.
    for (int i = 0; i < 2; ++i) {
        open.push_back(connectFrom("127.0.0.2", server.port()));
        QVERIFY(served(open.back(), request));
    }
    const int beyondCap = connectFrom("127.0.0.3", server.port());
    QVERIFY(!served(beyondCap, request));
    ::close(beyondCap);
    // A connection that ends gives its place back (as soon as the server has seen it end).
    ::close(open.front());
    open.erase(open.begin());
    bool servedAgain = false;
    // The server only sees the close some time later, so a new connection is tried every 20 ms for
    // up to 20 seconds; each try is closed again so it never holds a place.
    for (QDeadlineTimer deadline(20000); !servedAgain && !deadline.hasExpired(); QTest::qWait(20)) {
        const int socket = connectFrom("127.0.0.1", server.port());
        servedAgain = served(socket, request);
        ::close(socket);
    }
    QVERIFY(servedAgain);
}

void TestServerExposure::failedPasswordSignInsAreLimited()
{
    LessonServerProcess server;
    constexpr int refusalDelayMs = 300;
    QVERIFY2(server.start({"--sign-in-failures-per-account", "3", "--sign-in-failures-per-address", "5",
                           "--sign-in-refusal-delay-ms", QString::number(refusalDelayMs)}),
             qPrintable(server.errorString()));
    {
        // The store exists only in this block, so it is gone before the server is asked to sign
        // anyone in.
        AccountStore accounts(server.databasePath().toStdString());
        for (const char *account : {"ann", "bob", "cat"})
            accounts.createAccount(account, std::string(account) + "-password", account, Role::Student);
    }
    const auto login = [&](const char *source, const char *account, const char *password) {
        const QByteArray body =
            R"({"lan":"en","account":")" + QByteArray(account) + R"(","password":")" + QByteArray(password) + R"("})";
        // Connection: close makes each sign-in a connection of its own, so it counts against the
        // connection caps only while it runs.
        const auto reply = exchangeFrom(source, server.port(),
                                        "POST /user/login HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                                        "Content-Length: " +
                                            QByteArray::number(body.size()) + "\r\n\r\n" + body);
        return QPair<int, int>(reply.status, reply.envelope()["code"].toInt(-1));
    };
    using Outcome = QPair<int, int>;
    // A wrong password is still HTTP 200 with its own envelope code; only a limited attempt gets
    // 429.
    const Outcome wrong{200, 1101};
    const Outcome limited{429, 1015};
    // A refusal answered at once lets a flooding client spin on it; answered late, it waits instead.
    const auto refusedLate = [&](const char *source, const char *account, const char *password) {
        QElapsedTimer answered;
        answered.start();
        const Outcome outcome = login(source, account, password);
        // Both the limited outcome and a wait of at least 300 ms are required, so a refusal
        // answered at once fails this.
        return outcome == limited && answered.elapsed() >= refusalDelayMs;
    };
    // An account: three failures, then even its own password waits for the window to end.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(login("127.0.0.1", "ann", "guess"), wrong);
    QVERIFY(refusedLate("127.0.0.1", "ann", "ann-password"));
    // An address: its fifth failure, over any accounts, is its last.
    QCOMPARE(login("127.0.0.1", "bob", "guess"), wrong);
    QCOMPARE(login("127.0.0.1", "cat", "guess"), wrong);
    QVERIFY(refusedLate("127.0.0.1", "cat", "cat-password"));
    // Others are not held up by either limit.
    QCOMPARE(login("127.0.0.2", "bob", "bob-password"), Outcome(200, 0));
    QCOMPARE(login("127.0.0.2", "cat", "cat-password"), Outcome(200, 0));

    // The hashing threads yield the cores to the threads that read and answer requests.
    QMap<QString, QSet<int>> nicenessByThread;
    const QString tasks = QString("/proc/%1/task").arg(server.process().processId());
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + "/" + task + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "tid (name) state ...": the fields after the name, of which the 17th is the nice value.
        const int nameStart = line.indexOf('(') + 1;
        // The last parenthesis is used, so a thread name that itself holds ')' or spaces cannot
        // shift the fields that follow it.
        const int nameEnd = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
        if (fields.size() > 16)
            nicenessByThread[QString::fromUtf8(line.mid(nameStart, nameEnd - nameStart))].insert(fields[16].toInt());
    }
    // value() of a name no thread has is an empty set, so each name must exist, and every thread
    // of that name must share the one niceness; 19 is the weakest priority Linux allows.
    QCOMPARE(nicenessByThread.value("pw-hashing"), QSet<int>{19});
    QCOMPARE(nicenessByThread.value("http-worker"), QSet<int>{0});
    QCOMPARE(nicenessByThread.value("http-io"), QSet<int>{0});
}

void TestServerExposure::aClientThatWaitsToSendItsBodyIsAsked()
{
    LessonServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const int socket = connectFrom("127.0.0.1", server.port());
    QVERIFY(socket >= 0);
    const auto closeSocket = qScopeGuard([socket] { ::close(socket); });
    // Content-Length 2 matches the "{}" sent only after the server answers with 100 Continue.
    QVERIFY(sendAll(socket, "POST /init/getPCConfig HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n"
                            "Expect: 100-continue\r\nConnection: close\r\n\r\n"));
    pollfd readable{socket, POLLIN, 0};
    QVERIFY2(::poll(&readable, 1, 20000) > 0, "the server did not ask for the body");
    char buffer[4096];
    ssize_t read = ::recv(socket, buffer, sizeof buffer, 0);
    QVERIFY(read > 0);
    QByteArray received(buffer, int(read));
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    QVERIFY(received.startsWith(interim));
    QVERIFY(sendAll(socket, "{}"));
    // With Connection: close the server ends the reply by closing, and reading goes on until then
    // or until 20 seconds pass with nothing.
    while (::poll(&readable, 1, 20000) > 0 && (read = ::recv(socket, buffer, sizeof buffer, 0)) > 0)
        received.append(buffer, int(read));
    // The interim answer is cut off first, so the status and envelope checked belong to the final
    // answer.
    const auto reply = firstAnswer(received.mid(interim.size()));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.envelope()["code"].toInt(-1), 0);
}

QTEST_GUILESS_MAIN(TestServerExposure)
#include "tst_server_exposure.moc"
