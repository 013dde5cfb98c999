// The reference platform server, run as its own process and called over loopback HTTP.
#include "LessonServerProcess.h"
#include "RawHttp.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QtTest>
#include <atomic>
#include <barrier>
#include <httplib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Sends a sign-in with the lesson code and fixed client fields, and returns the whole reply
// envelope.
QJsonObject signIn(const LessonServerProcess &server, const QString &code)
{
    return server.postJson("User/loginCode",
                           {{"ver", "1.0.0"}, {"app", "mac"}, {"lan", "en"}, {"business", "valdrin"}, {"code", code}});
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds a POST with no Content-Length. Unchunked, the body just follows the headers and the
// server should not treat it as a body. Chunked, it is split into 8192-byte chunks with hex sizes:
// an 81920-byte body becomes ten "2000" chunks, then the terminating "0" chunk.
QByteArray requestWithoutLength(const QByteArray &path, const QByteArray &body, bool chunked)
{
    QByteArray request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                         "Connection: close\r\n" + (chunked ? "Transfer-Encoding: chunked\r\n" : "") + "\r\n";
    if (!chunked)
        return request + body + "\r\n";
    constexpr qsizetype chunkBytes = 8192;
    for (qsizetype at = 0; at < body.size(); at += chunkBytes) {
        const QByteArray chunk = body.mid(at, chunkBytes);
        request += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return request + "0\r\n\r\n";
}

} // namespace

class TestLessonServer : public QObject
{
    Q_OBJECT

private slots:
    void roleRoad_data();
    void roleRoad();
    void configurationFromFlags();
    void refusals_data();
    void refusals();
    void bodiesWithoutLengthAreLimited_data();
    void bodiesWithoutLengthAreLimited();
    void requestPathsAreLoggedEscaped();
    void databaseIsPrivate();
    void presenceReportsListed();
    void concurrentSignInsAndReportsAllKept();
    void faultMode_data();
    void faultMode();
    void adminRequestsNeedTheToken();
    void adminTokenNeverOnTheCommandLine();
    void stopsPromptlyOnTerminate();
    void portAlreadyServedIsRefused();
    void cleanupTestCase();

private:
    // The refusal rows share one server with two lessons, each with its student signed in.
    struct RefusalFixture
    {
        LessonServerProcess server;
        QJsonObject studentA;
        QJsonObject studentB;
    };
    std::unique_ptr<RefusalFixture> refusalFixture_;
};

void TestLessonServer::roleRoad_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("userType");
    QTest::addColumn<QString>("accessPath");
    QTest::newRow("student") << "student" << 0 << "Meeting/studentAccess";
    QTest::newRow("teacher") << "teacher" << 1 << "Meeting/teacherAccess";
    QTest::newRow("assistant") << "assistant" << 3 << "Meeting/assistantAccess";
}

void TestLessonServer::roleRoad()
{
    QFETCH(QString, role);
    QFETCH(int, userType);
    QFETCH(QString, accessPath);
    LessonServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Lessons are created while the server runs on the same file.
    const QJsonObject lesson =
        server.createLesson({"--start", "120", "--duration", "1800", "--countdown", "240", "--forceclose", "300",
                             "--screen-sharing", "0", "--recording", "1"});
    QVERIFY(!lesson.isEmpty());
    const QJsonObject uids = lesson["uids"].toObject();
    // All three roles have different uids.
    QCOMPARE(
        QSet<qint64>({uids["student"].toInteger(), uids["teacher"].toInteger(), uids["assistant"].toInteger()}).size(),
        3);
    // The start time is 120 s from now, with 2 s of slack for the time spent creating the lesson.
    QVERIFY(qAbs(lesson["start_time"].toInteger() - QDateTime::currentSecsSinceEpoch() - 120) <= 2);

    const QJsonObject configuration = server.postJson("init/getPCConfig", {{"app", "mac"}});
    QCOMPARE(configuration["code"].toInt(-1), 0);
    // Without a configured app id, the server reports a 32-character lowercase hex id.
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(configuration["data"]["rtcAppId"].toString()).hasMatch());
    const QJsonObject app = configuration["data"]["app"].toObject();
    QVERIFY(app["update"].isDouble());
    QCOMPARE(app["update"].toInt(-1), 0);
    for (const char *key : {"newVer", "updateMsg", "updateUrl"})
        QVERIFY2(app[key].isString(), key);

    const QJsonObject signedIn = signIn(server, lesson["codes"][role].toString());
    QCOMPARE(signedIn["code"].toInt(-1), 0);
    const QJsonObject user = signedIn["data"].toObject();
    // A token of at least 32 characters.
    QVERIFY(user["token"].isString() && user["token"].toString().size() >= 32);
    QVERIFY(user["meeting_id"].isDouble());
    QCOMPARE(user["meeting_id"].toInteger(), lesson["meeting_id"].toInteger());
    QVERIFY(user["user_id"].isDouble());
    QCOMPARE(user["user_id"].toInteger(), uids[role].toInteger());
    QVERIFY(user["user_type"].isDouble());
    QCOMPARE(user["user_type"].toInt(-1), userType);
    const QJsonObject config = user["config"].toObject();
    for (const char *key : {"rtc_video_profile", "screen_sharing", "recording", "play_volume", "record_volume",
                            "audio_scenario", "audio_profile"})
        QVERIFY2(config[key].isDouble(), key);
    QCOMPARE(config["screen_sharing"].toInt(-1), 0);
    QCOMPARE(config["recording"].toInt(-1), 1);

    // The ids go back exactly as they came (numbers stay numbers).
    const QJsonObject access =
        server.postJson(accessPath, {{"app", "mac"}, {"token", user["token"]}, {"meeting_id", user["meeting_id"]}});
    QCOMPARE(access["code"].toInt(-1), 0);
    const QJsonObject meeting = access["data"].toObject();
    for (const char *key : {"signaling_key", "channel_key", "channel_name"})
        QVERIFY2(meeting[key].isString() && !meeting[key].toString().isEmpty(), key);
    QCOMPARE(meeting["channel_name"].toString(), lesson["channel_name"].toString());
    QCOMPARE(meeting["channel_key"].toString(), lesson["channel_key"].toString());
    for (const char *key : {"uid", "student_id", "teacher_id", "assistant_id", "start_time", "duration", "countdown",
                            "forceclose", "play_volume", "record_volume", "audio_scenario", "audio_profile"})
        QVERIFY2(meeting[key].isDouble(), key);
    QCOMPARE(meeting["uid"].toInteger(), uids[role].toInteger());
    QCOMPARE(meeting["student_id"].toInteger(), uids["student"].toInteger());
    QCOMPARE(meeting["teacher_id"].toInteger(), uids["teacher"].toInteger());
    QCOMPARE(meeting["assistant_id"].toInteger(), uids["assistant"].toInteger());
    QCOMPARE(meeting["start_time"].toInteger(), lesson["start_time"].toInteger());
    QCOMPARE(meeting["duration"].toInteger(), 1800);
    QCOMPARE(meeting["countdown"].toInteger(), 240);
    QCOMPARE(meeting["forceclose"].toInteger(), 300);

    // Codes and tokens are secrets: the database file never holds them in the clear.
    QVERIFY(server.stop());
    QByteArray stored;
    for (const char *suffix : {"", "-wal"}) {
        QFile file(server.databasePath() + suffix);
        if (file.open(QIODevice::ReadOnly))
            stored += file.readAll();
    }
    QVERIFY(!stored.isEmpty());
    // Neither the role's code nor the token may appear anywhere in the raw bytes.
    QVERIFY(!stored.contains(lesson["codes"][role].toString().toLatin1()));
    QVERIFY(!stored.contains(user["token"].toString().toLatin1()));
}

void TestLessonServer::configurationFromFlags()
{
    LessonServerProcess server;
    // Each flag should appear unchanged in the configuration reply.
    QVERIFY2(server.start({"--rtc-app-id", "0123456789abcdef0123456789abcdef", "--update", "2", "--new-ver", "2.1.0",
                           "--update-msg", "Please update", "--update-url", "https://example.org/get"}),
             qPrintable(server.errorString()));
    const QJsonObject reply = server.postJson("init/getPCConfig", {});
    QCOMPARE(reply["code"].toInt(-1), 0);
    QCOMPARE(reply["data"]["rtcAppId"].toString(), "0123456789abcdef0123456789abcdef");
    const QJsonObject app = reply["data"]["app"].toObject();
    QCOMPARE(app["update"].toInt(-1), 2);
    QCOMPARE(app["newVer"].toString(), "2.1.0");
    QCOMPARE(app["updateMsg"].toString(), "Please update");
    QCOMPARE(app["updateUrl"].toString(), "https://example.org/get");
}

void TestLessonServer::refusals_data()
{
    // Bodies may name the fixture's values: $TOKEN (student of lesson A), $MEETING (lesson A), $OTHER_TOKEN
    // (student of lesson B), $UID (the student's uid in lesson A).
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("code");

    QTest::newRow("unknown lesson code") << "User/loginCode" << QByteArray(R"({"code":"NOSUCHCODE23"})") << 200 << 1003;
    QTest::newRow("no lesson code") << "User/loginCode" << QByteArray(R"({"app":"mac"})") << 200 << 1002;
    QTest::newRow("lesson code not text") << "User/loginCode" << QByteArray(R"({"code":12345})") << 200 << 1002;
    QTest::newRow("unreadable body") << "User/loginCode" << QByteArray("code=ABC") << 200 << 1001;
    QTest::newRow("list body") << "User/loginCode" << QByteArray(R"(["code"])") << 200 << 1001;
    QTest::newRow("empty body") << "init/getPCConfig" << QByteArray("") << 200 << 1001;
    QTest::newRow("unknown token") << "Meeting/studentAccess" << QByteArray(R"({"token":"00ff","meeting_id":$MEETING})")
                                   << 200 << 1004;
    QTest::newRow("no token") << "Meeting/studentAccess" << QByteArray(R"({"meeting_id":$MEETING})") << 200 << 1002;
    QTest::newRow("no meeting id") << "Meeting/studentAccess" << QByteArray(R"({"token":"$TOKEN"})") << 200 << 1002;
    QTest::newRow("token of another lesson")
        << "Meeting/studentAccess" << QByteArray(R"({"token":"$OTHER_TOKEN","meeting_id":$MEETING})") << 200 << 1005;
    QTest::newRow("wrong role path") << "Meeting/teacherAccess"
                                     << QByteArray(R"({"token":"$TOKEN","meeting_id":$MEETING})") << 200 << 1006;
    QTest::newRow("report of another lesson")
        << "Log/rtcLog"
        << QByteArray(R"({"token":"$OTHER_TOKEN","meeting_id":$MEETING,"target_uid":$UID,"upload_uid":$UID,)"
                      R"("action":"enter"})")
        << 200 << 1005;
    QTest::newRow("unknown action") << "Log/rtcLog"
                                    << QByteArray(R"({"token":"$TOKEN","meeting_id":$MEETING,"target_uid":$UID,)"
                                                  R"("upload_uid":$UID,"action":"dance"})")
                                    << 200 << 1007;
    QTest::newRow("reporter not the signed-in user")
        << "Log/rtcLog"
        << QByteArray(R"({"token":"$TOKEN","meeting_id":$MEETING,"target_uid":$UID,"upload_uid":7,"action":"exit"})")
        << 200 << 1011;
    // 4294967296 is 2^32, one more than the largest 32-bit uid.
    QTest::newRow("target uid beyond 32 bits")
        << "Log/rtcLog"
        << QByteArray(R"({"token":"$TOKEN","meeting_id":$MEETING,"target_uid":"4294967296","upload_uid":$UID,)"
                      R"("action":"enter"})")
        << 200 << 1002;
    QTest::newRow("negative target uid")
        << "Log/rtcLog"
        << QByteArray(R"({"token":"$TOKEN","meeting_id":$MEETING,"target_uid":-5,"upload_uid":$UID,"action":"enter"})")
        << 200 << 1002;
    // 70 KiB of code text, so the body is over the size limit.
    QTest::newRow("oversized body") << "User/loginCode"
                                    << QByteArray(R"({"code":")") + QByteArray(70 * 1024, 'A') + QByteArray(R"("})")
                                    << 413 << 1008;
    QTest::newRow("unknown path") << "Meeting/parentAccess" << QByteArray("{}") << 404 << 1009;
}

void TestLessonServer::refusals()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, httpStatus);
    QFETCH(int, code);
    // The first row builds the shared fixture: one server, two lessons, and the student of each
    // signed in.
    if (!refusalFixture_) {
        refusalFixture_ = std::make_unique<RefusalFixture>();
        LessonServerProcess &server = refusalFixture_->server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        refusalFixture_->studentA =
            signIn(server, server.createLesson().value("codes")["student"].toString())["data"].toObject();
        refusalFixture_->studentB =
            signIn(server, server.createLesson().value("codes")["student"].toString())["data"].toObject();
    }
    LessonServerProcess &server = refusalFixture_->server;
    const QJsonObject &studentA = refusalFixture_->studentA;
    const QJsonObject &studentB = refusalFixture_->studentB;
    // Checked on every row, so a failed sign-in in the fixture shows up as failed rows rather than
    // as misleading codes.
    QVERIFY(!studentA["token"].toString().isEmpty() && !studentB["token"].toString().isEmpty());
    // $OTHER_TOKEN must be replaced before $TOKEN, which is part of it; the other order would turn
    // it into "$OTHER_" followed by student A's token.
    body.replace("$OTHER_TOKEN", studentB["token"].toString().toLatin1())
        .replace("$TOKEN", studentA["token"].toString().toLatin1())
        .replace("$MEETING", QByteArray::number(studentA["meeting_id"].toInteger()))
        .replace("$UID", QByteArray::number(studentA["user_id"].toInteger()));

    const LessonServerProcess::HttpReply reply = server.post(path, body);
    QCOMPARE(reply.status, httpStatus);
    const QJsonObject envelope = reply.envelope();
    QCOMPARE(envelope["code"].toInt(-1), code);
    QVERIFY(!envelope["msg"].toString().isEmpty());
    // No refused report may have been recorded as presence.
    QVERIFY(server.presence().isEmpty());
}

void TestLessonServer::bodiesWithoutLengthAreLimited_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("code");
    // Within the limit the request is served (an unknown code); beyond it, refused as with a declared length.
    QTest::newRow("chunked, small") << QByteArray("/User/loginCode") << true << 1000 << 200 << 1003;
    QTest::newRow("chunked, beyond the limit") << QByteArray("/User/loginCode") << true << 80 * 1024 << 413 << 1008;
    // Without a length or chunks a request has no body: what follows is not read as one (to the end of the
    // stream, with no limit).
    QTest::newRow("neither length nor chunks") << QByteArray("/User/loginCode") << false << 80 * 1024 << 200 << 1001;
    // The account service's paths read their bodies the same way (a small one lacks the account: 1002).
    QTest::newRow("account path, chunked, small") << QByteArray("/user/login") << true << 1000 << 200 << 1002;
    QTest::newRow("account path, chunked, beyond the limit")
        << QByteArray("/user/login") << true << 80 * 1024 << 413 << 1008;
}

void TestLessonServer::bodiesWithoutLengthAreLimited()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, chunked);
    QFETCH(int, bodyBytes);
    QFETCH(int, httpStatus);
    QFETCH(int, code);
    LessonServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The framing adds 11 bytes (9 before the A run, 2 after), so the body is exactly bodyBytes
    // long: 1000 gives 989 A's.
    const QByteArray body = R"({"code":")" + QByteArray(bodyBytes - 11, 'A') + R"("})";
    const auto reply = exchangeFrom("127.0.0.1", server.port(), requestWithoutLength(path, body, chunked));
    QCOMPARE(reply.status, httpStatus);
    QCOMPARE(reply.envelope()["code"].toInt(-1), code);
    // Whatever happened, the server still answers a normal request afterwards.
    QCOMPARE(server.post("init/getPCConfig", "{}").status, 200);
}

void TestLessonServer::requestPathsAreLoggedEscaped()
{
    LessonServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // A decoded line break in the path would write a line of the sender's choosing.
    const QByteArray forged = "/init/getPCConfig%0AGET%20/forged%20200%1B[2J";
    exchangeFrom("127.0.0.1", server.port(),
                 "POST " + forged + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
    QByteArray log;
    // readAllStandardError drains what has arrived so far, so the log is built up across retries
    // until the forged request's line shows up.
    QTRY_VERIFY_WITH_TIMEOUT((log += server.process().readAllStandardError()).contains("forged"), 10000);
    // Spaces are decoded, but the line break and the escape byte stay in escaped form, and the
    // path gets 404 because it names no route.
    QVERIFY2(log.contains("POST /init/getPCConfig%0AGET /forged 200%1B[2J 404\n"), log.constData());
    QVERIFY(!log.contains("\nGET"));
    QVERIFY(!log.contains('\x1b'));
}

void TestLessonServer::databaseIsPrivate()
{
    // Whatever the caller's umask lets through, the file that holds the lesson keys is the owner's alone.
    const mode_t previous = ::umask(022);
    LessonServerProcess server;
    // The umask is restored before any check can return from the test.
    const bool started = server.start();
    ::umask(previous);
    QVERIFY2(started, qPrintable(server.errorString()));
    // The sign-in writes to the database, so the -wal and -shm files exist for the checks below.
    signIn(server, server.createLesson().value("codes")["student"].toString());
    for (const char *suffix : {"", "-wal", "-shm"}) {
        struct stat status = {};
        QVERIFY2(::stat(qPrintable(server.databasePath() + suffix), &status) == 0, suffix);
        QCOMPARE(status.st_mode & 0777, 0600u);
    }
}

void TestLessonServer::presenceReportsListed()
{
    LessonServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QJsonObject lesson = server.createLesson();
    const QJsonObject teacher = signIn(server, lesson["codes"]["teacher"].toString())["data"].toObject();
    const qint64 own = teacher["user_id"].toInteger();
    const QString studentUid = QString::number(lesson["uids"]["student"].toInteger());
    // Returns the reply code of one report filed by the teacher about the given target uid.
    const auto report = [&](const QJsonValue &target, const QString &action) {
        return server
            .postJson("Log/rtcLog", {{"app", "mac"},
                                     {"token", teacher["token"]},
                                     {"meeting_id", teacher["meeting_id"]},
                                     {"target_uid", target},
                                     {"upload_uid", teacher["user_id"]},
                                     {"action", action}})["code"]
            .toInt(-1);
    };
    // Taken before the first report, so every report time must be at or after this, with 1 s of
    // slack and at most a minute later.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // The own uid as the reply gave it (a number), a remote one as unsigned decimal text.
    QCOMPARE(report(teacher["user_id"], "enter"), 0);
    QCOMPARE(report(studentUid, "enter"), 0);
    QCOMPARE(report(studentUid, "exit"), 0);
    QCOMPARE(report(teacher["user_id"], "neterr"), 0);

    const QList<QJsonObject> listed = server.presence();
    QCOMPARE(listed.size(), 4);
    const QList<QPair<QString, QString>> expected{
        {QString::number(own), "enter"}, {studentUid, "enter"}, {studentUid, "exit"}, {QString::number(own), "neterr"}};
    // Reports are listed in the order they were sent, and uids are listed as decimal text even
    // when they were sent as numbers.
    for (int i = 0; i < listed.size(); ++i) {
        QCOMPARE(listed[i]["meeting_id"].toInteger(), lesson["meeting_id"].toInteger());
        QCOMPARE(listed[i]["target_uid"].toString(), expected[i].first);
        QCOMPARE(listed[i]["action"].toString(), expected[i].second);
        QCOMPARE(listed[i]["upload_uid"].toString(), QString::number(own));
        QVERIFY(listed[i]["time"].toDouble() >= before - 1 && listed[i]["time"].toDouble() <= before + 60);
    }
}

void TestLessonServer::concurrentSignInsAndReportsAllKept()
{
    constexpr int clients = 16;
    constexpr int reportsEach = 25;
    LessonServerProcess server;
    // More threads than clients: each client keeps its connection, and all of them write at once.
    QVERIFY2(server.start({"--threads", "24"}), qPrintable(server.errorString()));
    const QJsonObject lesson = server.createLesson();
    const std::string code = lesson["codes"]["student"].toString().toStdString();
    const quint16 port = server.port();

    // Every client signs in, then all send their reports at the same moment.
    std::barrier startTogether(clients);
    std::atomic<int> answered{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        threads.emplace_back([&, client] {
            httplib::Client http("127.0.0.1", port);
            const auto signedIn = http.Post("/User/loginCode", R"({"code":")" + code + R"("})", "application/json");
            // A failed sign-in leaves an empty user, and every report of that client then counts
            // as a failure.
            const QJsonObject user =
                signedIn
                    ? QJsonDocument::fromJson(QByteArray::fromStdString(signedIn->body)).object()["data"].toObject()
                    : QJsonObject();
            startTogether.arrive_and_wait();
            for (int i = 0; i < reportsEach; ++i) {
                const QJsonObject body{{"token", user["token"]},
                                       {"meeting_id", user["meeting_id"]},
                                       {"target_uid", QString::number(client * 1000 + i + 1)},
                                       {"upload_uid", user["user_id"]},
                                       {"action", "enter"}};
                const auto result = http.Post("/Log/rtcLog", compact(body).toStdString(), "application/json");
                const bool ok =
                    result && result->status == 200 &&
                    QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object()["code"].toInt(-1) == 0;
                (ok ? answered : failures)++;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    QCOMPARE(answered.load(), clients * reportsEach);

    QSet<QString> targets;
    for (const QJsonObject &report : server.presence())
        targets.insert(report["target_uid"].toString());
    // 400 distinct targets (16 × 25) shows that no report was lost; duplicates would collapse and
    // lower the count.
    QCOMPARE(targets.size(), clients * reportsEach);
    for (int client = 0; client < clients; ++client) {
        for (int i = 0; i < reportsEach; ++i)
            QVERIFY(targets.contains(QString::number(client * 1000 + i + 1)));
    }
}

void TestLessonServer::faultMode_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("httpStatus");
    // A non-empty body must come back byte for byte instead of the envelope.
    QTest::addColumn<QByteArray>("body"); // empty: the normal envelope
    QTest::addColumn<int>("minimumMs");

    QTest::newRow("slow") << QJsonObject{{"delay_ms", 1200}} << 200 << QByteArray() << 1200;
    QTest::newRow("http error") << QJsonObject{{"status", 503}} << 503 << QByteArray("HTTP status 503") << 0;
    QTest::newRow("not json") << QJsonObject{{"not_json", true}} << 200
                              << QByteArray("<html><body><h1>502 Bad Gateway</h1></body></html>") << 0;
    QTest::newRow("raw envelope") << QJsonObject{{"body", R"({"code":"7","data":null})"}} << 200
                                  << QByteArray(R"({"code":"7","data":null})") << 0;
    QTest::newRow("slow error") << QJsonObject{{"delay_ms", 300}, {"status", 500}, {"body", "oops"}} << 500
                                << QByteArray("oops") << 300;
}

void TestLessonServer::faultMode()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, body);
    QFETCH(int, minimumMs);
    LessonServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Every row targets the configuration path; the sign-in check below shows other paths are
    // untouched.
    fault["path"] = "init/getPCConfig";
    QVERIFY(server.setFault(fault));

    QElapsedTimer clock;
    clock.start();
    const LessonServerProcess::HttpReply faulty = server.post("init/getPCConfig", "{}");
    // The reply cannot come back sooner than the fault's delay.
    QVERIFY(clock.elapsed() >= minimumMs);
    QCOMPARE(faulty.status, httpStatus);
    if (body.isEmpty())
        QCOMPARE(faulty.envelope()["code"].toInt(-1), 0);
    else
        QCOMPARE(faulty.body, body);
    // Other paths are untouched, and clearing restores the normal answer.
    QCOMPARE(server.post("User/loginCode", "{}").envelope()["code"].toInt(-1), 1002);
    QVERIFY(server.clearFaults());
    clock.restart();
    const LessonServerProcess::HttpReply normal = server.post("init/getPCConfig", "{}");
    QCOMPARE(normal.status, 200);
    QCOMPARE(normal.envelope()["code"].toInt(-1), 0);
    // After clearing, no delay remains: well under the 1200 ms of the slow row.
    QVERIFY(clock.elapsed() < 1000);
}

void TestLessonServer::adminRequestsNeedTheToken()
{
    const QByteArray fault = R"({"path":"init/getPCConfig","status":500})";
    LessonServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QCOMPARE(server.post("admin/fault", fault).status, 403);
    QCOMPARE(server.post("admin/fault", fault, {{"X-Admin-Token", "not-the-token"}}).status, 403);
    // With the right token, a status that is not a number is rejected as a bad request, not
    // accepted.
    QCOMPARE(server
                 .post("admin/fault", R"({"path":"init/getPCConfig","status":"x"})",
                       {{"X-Admin-Token", server.adminToken().toLatin1()}})
                 .status,
             400);
    // None of the refused requests set a fault.
    QCOMPARE(server.post("init/getPCConfig", "{}").status, 200);
    QVERIFY(server.stop());

    // Without an admin token there is no admin request at all.
    QProcess noAdmin;
    QProcessEnvironment withoutToken = QProcessEnvironment::systemEnvironment();
    withoutToken.remove("LESSON_SERVER_ADMIN_TOKEN");
    noAdmin.setProcessEnvironment(withoutToken);
    noAdmin.start(LessonServerProcess::binaryPath(), {"serve", "--db", server.databasePath(), "--port", "0"});
    // The server's first line of output ends with ":<port>", from which the port is read.
    QVERIFY(noAdmin.waitForReadyRead(10000));
    const QByteArray line = noAdmin.readLine().trimmed();
    const quint16 port = line.mid(line.lastIndexOf(':') + 1).toUShort();
    QVERIFY(port != 0);
    httplib::Client http("127.0.0.1", port);
    // An empty token header must not match an unset token: the admin path does not exist at all.
    const auto result = http.Post("/admin/fault", {{"X-Admin-Token", ""}}, fault.toStdString(), "application/json");
    QVERIFY(result);
    QCOMPARE(result->status, 404);
    noAdmin.terminate();
    QVERIFY(noAdmin.waitForFinished(5000));
}

void TestLessonServer::adminTokenNeverOnTheCommandLine()
{
    const QByteArray fault = R"({"path":"init/getPCConfig","status":500})";
    LessonServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(server.process().processId()));
    QVERIFY(commandLine.open(QIODevice::ReadOnly));
    // The token reached the server without being on its command line, and setFault below shows it
    // works.
    QVERIFY(!commandLine.readAll().contains(server.adminToken().toLatin1()));
    QVERIFY(server.setFault(QJsonDocument::fromJson(fault).object()));
    QVERIFY(server.stop());

    // From a file; a line break after the token is not part of it.
    QTemporaryDir directory;
    QFile tokenFile(directory.filePath("admin-token"));
    QVERIFY(tokenFile.open(QIODevice::WriteOnly));
    tokenFile.write("s3cret-from-file\n");
    tokenFile.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("LESSON_SERVER_ADMIN_TOKEN");
    QProcess fromFile;
    fromFile.setProcessEnvironment(environment);
    // The server is started directly here, not through LessonServerProcess.
    endWithParent(fromFile);
    fromFile.start(LessonServerProcess::binaryPath(),
                   {"serve", "--db", server.databasePath(), "--port", "0", "--admin-token-file", tokenFile.fileName()});
    QVERIFY(fromFile.waitForReadyRead(10000));
    const QByteArray line = fromFile.readLine().trimmed();
    httplib::Client http("127.0.0.1", line.mid(line.lastIndexOf(':') + 1).toUShort());
    const auto allowed =
        http.Post("/admin/fault", {{"X-Admin-Token", "s3cret-from-file"}}, fault.toStdString(), "application/json");
    QVERIFY(allowed);
    // The trailing line break in the file was dropped, so the bare token is accepted.
    QCOMPARE(allowed->status, 200);
    // A header value cannot hold a line break: the request is malformed.
    const auto refused =
        http.Post("/admin/fault", {{"X-Admin-Token", "s3cret-from-file\n"}}, fault.toStdString(), "application/json");
    QVERIFY(refused);
    QCOMPARE(refused->status, 400);
    fromFile.terminate();
    QVERIFY(fromFile.waitForFinished(5000));

    // The token as a command-line value is not taken at all.
    QProcess onCommandLine;
    onCommandLine.start(LessonServerProcess::binaryPath(),
                        {"serve", "--db", server.databasePath(), "--port", "0", "--admin-token", "visible"});
    QVERIFY(onCommandLine.waitForFinished(10000));
    // Exit code 2: the flag is rejected as a usage error and the server never starts.
    QCOMPARE(onCommandLine.exitCode(), 2);
}

void TestLessonServer::stopsPromptlyOnTerminate()
{
    // A stop that comes right after the start, before the server loop runs, is not lost.
    for (int i = 0; i < 30; ++i) {
        LessonServerProcess early;
        QVERIFY2(early.start(), qPrintable(early.errorString()));
        QVERIFY(early.stop());
        QCOMPARE(early.process().exitCode(), 0);
    }

    LessonServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(server.setFault({{"path", "init/getPCConfig"}, {"delay_ms", 60000}}));
    // A request held by a long delay must not hold up the exit.
    std::thread waiting([port = server.port()] {
        httplib::Client http("127.0.0.1", port);
        // The 70 s read timeout outlasts the 60 s delay, so the client does not give up first; the
        // connection ends only when the server exits.
        http.set_read_timeout(70, 0);
        http.Post("/init/getPCConfig", "{}", "application/json");
    });
    // Gives the request time to reach the server and get stuck in the delay before the stop.
    QTest::qWait(200);
    QElapsedTimer clock;
    clock.start();
    server.process().terminate();
    const bool finished = server.process().waitForFinished(5000);
    // Joined before the checks so the thread is never left joinable when a check returns early.
    waiting.join();
    QVERIFY(finished);
    // Well under the 60 s delay: the held request did not keep the process alive.
    QVERIFY(clock.elapsed() < 3000);
    QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.process().exitCode(), 0);
}

void TestLessonServer::portAlreadyServedIsRefused()
{
    LessonServerProcess first;
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    QProcess second;
    second.start(LessonServerProcess::binaryPath(),
                 {"serve", "--db", first.databasePath(), "--port", QString::number(first.port())});
    // A second server that keeps running took the port; it is killed so the test does not leave it
    // behind.
    if (!second.waitForFinished(5000)) {
        second.kill();
        second.waitForFinished();
        QFAIL("a second server took a port that is already served");
    }
    // Exit code 1 with "cannot listen", and the first server still answers.
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(second.readAllStandardError().contains("cannot listen"));
    QCOMPARE(first.post("init/getPCConfig", "{}").status, 200);
}

void TestLessonServer::cleanupTestCase()
{
    // Stops the shared server from the refusal rows, which would otherwise run until the test
    // object is destroyed.
    refusalFixture_.reset();
}

QTEST_GUILESS_MAIN(TestLessonServer)
#include "tst_lesson_server.moc"
