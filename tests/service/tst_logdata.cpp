/*
 * Tests the LogData singleton, which posts enter, exit and network-error reports to "Log/rtcLog"
 * under the base URL read from VALDRIN_API_BASE_URL. init points that variable at a fresh loopback
 * server that answers code 0 by default. The tests check the JSON body of each report and the
 * boolean passed to the completion callback. They also check the log lines written along the way:
 * the request path, the parsed reply and exactly one outcome line.
 */
#include "CommonRequestField.h"
#include "LocalizedStrings.h"
#include "LogData.h"
#include "Logging.h"
#include "LoopbackServer.h"

#include <QJsonDocument>
#include <QTest>

class LogDataTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;

private slots:
    void init()
    {
        m_server = std::make_unique<LoopbackServer>();
        m_server->respondWith(200, R"({"code":0})");
        // url(QString()) is the server root; the expected paths below append "Log/rtcLog" to it
        // directly.
        qputenv("VALDRIN_API_BASE_URL", m_server->url(QString()).toUtf8());
    }

    void singleInstance()
    {
        QCOMPARE(LogData::defaultLogData(), LogData::defaultLogData());
        // LogData converts to ServerData, but its instance is distinct from ServerData's shared
        // one.
        QVERIFY(static_cast<ServerData *>(LogData::defaultLogData()) != ServerData::sharedInstance());
    }

    void loggedPathLeavesOutTheUserPart()
    {
        // A base URL may carry a user and password; the request goes out, the log never shows them.
        const QString url = m_server->url(QString());
        // Inserts a user and password into the base URL for this test only; init sets the plain
        // URL again for the next test.
        qputenv("VALDRIN_API_BASE_URL", QString(url).replace("http://", "http://lessons:s3cret-pw@").toUtf8());
        LogCapture log;
        QList<bool> completions;
        LogData::defaultLogData()->reportUserEnter(7, 7, 42, "tok", [&](bool ok) { completions.append(ok); });
        QTRY_COMPARE(completions.size(), 1);
        QCOMPARE(m_server->requests().size(), 1);
        // The logged path must equal the plain URL plus "Log/rtcLog".
        QVERIFY2(log.messages().contains("Request path:" + url + "Log/rtcLog"), qPrintable(log.messages().join('\n')));
        QVERIFY(!log.messages().join('\n').contains("s3cret"));
        QVERIFY(!log.messages().join('\n').contains("lessons@"));
    }

    void reportBody_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonValue>("target");
        QTest::addColumn<QJsonValue>("meetingId");
        // Uids and meeting ids may be numbers or text and are sent unchanged; an undefined or null
        // meeting id leaves meeting_id out.
        QTest::newRow("own enter") << "enter" << QJsonValue(7) << QJsonValue(42);
        QTest::newRow("remote enter, uid as text") << "enter" << QJsonValue("4294967295") << QJsonValue("m-42");
        QTest::newRow("remote exit, no meeting") << "exit" << QJsonValue("8") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("net error, null meeting") << "neterr" << QJsonValue(7) << QJsonValue(QJsonValue::Null);
    }
    void reportBody()
    {
        QFETCH(QString, action);
        QFETCH(QJsonValue, target);
        QFETCH(QJsonValue, meetingId);
        LogData *log = LogData::defaultLogData();
        const QJsonValue own(7);
        const QJsonValue token("tok");
        // Each report is waited for to its end, so that its outcome is never logged into a later test.
        int completions = 0;
        const auto completed = [&](bool) { ++completions; };
        if (action == "enter")
            log->reportUserEnter(target, own, meetingId, token, completed);
        else if (action == "exit")
            log->reportUserExit(target, own, meetingId, token, completed);
        else
            log->reportNetError(target, own, meetingId, token, completed);
        // Waiting for the callback keeps this report's outcome from landing in a later test's log.
        QTRY_COMPARE(completions, 1);
        QCOMPARE(m_server->requests().size(), 1);

        const LoopbackServer::Request &request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/Log/rtcLog"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        // The expected body is the common request fields plus token, optional meeting_id,
        // target_uid, upload_uid and action.
        QJsonObject expected = buildCommonRequestField();
        expected.insert("token", token);
        if (!meetingId.isUndefined() && !meetingId.isNull())
            expected.insert("meeting_id", meetingId);
        expected.insert("target_uid", target);
        expected.insert("upload_uid", own);
        expected.insert("action", action);
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), expected);
        // No "null" may appear anywhere, so a null meeting id is never serialised.
        QVERIFY(!request.body.contains("null"));
    }

    void outcomeIsLogged_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("parsedLine"); // empty: no such line expected
        QTest::addColumn<QString>("outcomeLine");
        QTest::addColumn<bool>("delivered");
        // Code 0, or no code at all, counts as delivered, and the parsed reply is logged as a
        // line.
        QTest::newRow("code 0") << 200 << QByteArray(R"({"code":0})") << R"(返回的数据 = {"code":0})"
                                << "Report log success" << true;
        QTest::newRow("empty object") << 200 << QByteArray("{}") << "返回的数据 = {}"
                                      << "Report log success" << true;
        QTest::newRow("code 5") << 200 << QByteArray(R"({"code":5})") << R"(返回的数据 = {"code":5})"
                                << "Report log failed" << false;
        // Code 5 and a non-numeric code both fail, though the reply is still logged.
        QTest::newRow("code not a number") << 200 << QByteArray(R"({"code":"x"})") << R"(返回的数据 = {"code":"x"})"
                                           << "Report log failed" << false;
        // Unreadable JSON is logged as "(null)" and fails.
        QTest::newRow("not JSON") << 200 << QByteArray("oops") << "返回的数据 = (null)"
                                  << "Report log failed" << false;
        // An HTTP 404 logs no parsed-reply line; the failure line carries the localized status
        // text and the code.
        QTest::newRow("404") << 404 << QByteArray(R"({"code":0})") << QString()
                             << "Report log failed," + localizedString("REQUEST_ERROR_HTTP_STATUS") + " (404)" << false;
    }
    void outcomeIsLogged()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, parsedLine);
        QFETCH(QString, outcomeLine);
        QFETCH(bool, delivered);
        m_server->respondWith(status, reply);
        LogCapture log;
        QList<bool> completions;
        LogData::defaultLogData()->reportUserExit(7, 7, 42, "tok", [&](bool ok) {
            // The outcome is in the log before the caller hears of it.
            QVERIFY(log.messages().contains(outcomeLine));
            completions.append(ok);
        });
        QTRY_COMPARE(completions.size(), 1);
        QCOMPARE(completions.first(), delivered);
        const QStringList lines = log.messages();
        QVERIFY(lines.contains("Request path:" + m_server->url("Log/rtcLog")));
        if (!parsedLine.isEmpty())
            QVERIFY2(lines.contains(parsedLine), qPrintable(lines.join('\n')));
        // Exactly one outcome line is written per report.
        QCOMPARE(lines.filter("Report log").size(), 1);
    }
};

QTEST_GUILESS_MAIN(LogDataTest)
#include "tst_logdata.moc"
