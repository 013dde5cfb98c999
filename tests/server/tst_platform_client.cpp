// The client's platform messages and presence reports against the real lesson-server on loopback.
#include "ClassroomState.h"
#include "LessonServerProcess.h"
#include "LocalizedStrings.h"
#include "LogData.h"
#include "Logging.h"
#include "PlatformApi.h"
#include "StepRecorder.h"
#include "VNRequestModel.h"

#include <QtTest>

namespace {

// Drives a PlatformApi client against a lesson-server child process on loopback and checks the
// result each platform step reports and what it leaves in ClassroomState. One server runs for the
// whole test run. init points the client at it through VALDRIN_API_BASE_URL, and cleanup clears
// any fault injected on a path and restores the request timeout, so each row starts from a plain
// server. Tests watch for completion through a StepRecorder that collects (step name, result text)
// pairs, where the result is "success", "failed" or a refusal message. signedInLesson chains
// sign-in and, if asked, the meeting request, because meeting and report calls need the token,
// meeting id and user type that sign-in stores.
const QString AppConfigDone = QStringLiteral("VnGetAppConfigDone");
const QString LoginStep1Done = QStringLiteral("VnLoginStep1Done");
const QString LoginStep2Done = QStringLiteral("VnLoginStep2Done");
// The two App IDs differ so a test can seed state with the start-up one and see whether a
// configuration reply replaced it; only roleRoad expects a replacement, from the server's
// --rtc-app-id option.
const QString RtcAppId = QStringLiteral("00112233445566778899aabbccddeeff");
const QString StartUpAppId = QStringLiteral("ffeeddccbbaa99887766554433221100");
// Stands for the text of "OVERLAY_MSG_UNKOWN_REASON" in the tables.
const QString UnknownReason = QStringLiteral("<unknown reason>");

// Resolves the placeholder into the localized unknown-reason text at comparison time; any other
// expected text is returned unchanged.
QString expectedText(const QString &text)
{
    return text == UnknownReason ? localizedString(QStringLiteral("OVERLAY_MSG_UNKOWN_REASON")) : text;
}

using Steps = QList<QPair<QString, QString>>;

} // namespace

// Each X_data/X slot pair is a Qt Test data-driven test: the _data slot builds named rows and the
// matching slot runs once per row, reading the columns with QFETCH.
class TestPlatformClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void roleRoad_data();
    void roleRoad();
    void refusalsCarryTheServersMessage_data();
    void refusalsCarryTheServersMessage();
    void unreadableRepliesAndTransportFailures_data();
    void unreadableRepliesAndTransportFailures();
    void envelopeTable_data();
    void envelopeTable();
    void presenceReportsRecorded();
    void reportOutcomesLogged_data();
    void reportOutcomesLogged();

private:
    // Signs the role of a new lesson in through the client, up to the meeting data when `meeting` is set.
    QJsonObject signedInLesson(ClassroomState &state, PlatformApi &api, const QString &role, bool meeting);

    // Created in initTestCase and stopped in cleanupTestCase; tests create their own lessons on it
    // rather than restarting it.
    std::unique_ptr<LessonServerProcess> m_server;
};

void TestPlatformClient::initTestCase()
{
    m_server = std::make_unique<LessonServerProcess>();
    // These update fields and the App ID are exactly what roleRoad's configuration checks compare
    // against.
    QVERIFY2(m_server->start({"--rtc-app-id", RtcAppId, "--update", "1", "--new-ver", "2.4.0", "--update-msg",
                              "A new version is ready", "--update-url", "https://example.org/valdrin"}),
             qPrintable(m_server->errorString()));
}

void TestPlatformClient::init()
{
    // This is set again before every test because the no-server row of
    // unreadableRepliesAndTransportFailures points it at a dead port.
    qputenv("VALDRIN_API_BASE_URL", m_server->baseUrl().toUtf8());
}

void TestPlatformClient::cleanup()
{
    QVERIFY(m_server->clearFaults());
    // The request manager is a shared singleton, so the 500 ms limit set by the time-out row would
    // otherwise carry over into later tests.
    VNRequestModel::sharedInstance()->manager()->setTimeoutInterval(HttpClient::DefaultTimeoutMs);
}

void TestPlatformClient::cleanupTestCase()
{
    QVERIFY(m_server->stop());
}

QJsonObject TestPlatformClient::signedInLesson(ClassroomState &state, PlatformApi &api, const QString &role,
                                               bool meeting)
{
    // Each call makes a fresh lesson, whose "codes" object holds one sign-in code per role.
    const QJsonObject lesson = m_server->createLesson();
    // The recorder exists before the request is sent, so it cannot miss the step.
    StepRecorder recorder({LoginStep1Done, LoginStep2Done});
    api.getUserInfoByCode(lesson["codes"][role].toString());
    // On a 10 s time-out or a non-success result this returns an empty object, and callers check
    // isEmpty; QVERIFY cannot be used here because its failure path returns from a void function.
    if (!QTest::qWaitFor([&] { return recorder.steps.size() == 1; }, 10000) ||
        recorder.steps.first().second != "success")
        return {};
    if (meeting) {
        // The meeting request uses the values sign-in has just stored in state.
        api.getMeetingInfoById(state.meetingId, state.userToken, state.userType);
        // Waiting for a size of 2 works because the same recorder listens for both login steps.
        if (!QTest::qWaitFor([&] { return recorder.steps.size() == 2; }, 10000) ||
            recorder.steps.last().second != "success")
            return {};
    }
    return lesson;
}

void TestPlatformClient::roleRoad_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("userType");
    QTest::addColumn<int>("screenSharing");
    QTest::addColumn<int>("recording");
    // The expected userType values are 0 for student, 1 for teacher and 3 for assistant. The
    // screen-sharing and recording flags are passed to the server and expected back in the state
    // and in the view update, and they differ between rows so a fixed value would fail.
    QTest::newRow("student") << "student" << 0 << 1 << 0;
    QTest::newRow("teacher") << "teacher" << 1 << 0 << 1;
    QTest::newRow("assistant") << "assistant" << 3 << 1 << 1;
}

void TestPlatformClient::roleRoad()
{
    QFETCH(QString, role);
    QFETCH(int, userType);
    QFETCH(int, screenSharing);
    QFETCH(int, recording);
    // The duration 1500, countdown 200 and forceclose 420 given here must come back unchanged in
    // the meeting fields checked at the end.
    const QJsonObject lesson = m_server->createLesson(
        {"--start", "90", "--duration", "1500", "--countdown", "200", "--forceclose", "420", "--screen-sharing",
         QString::number(screenSharing), "--recording", QString::number(recording)});
    QVERIFY(!lesson.isEmpty());
    const QJsonObject uids = lesson["uids"].toObject();

    ClassroomState state;
    // Seeded with the start-up ID so the replacement by RtcAppId can be seen.
    state.rtcAppId = StartUpAppId;
    PlatformApi api(state);
    QList<SignInViewUpdate> viewUpdates;
    // Collects sign-in view updates; exactly one is expected after sign-in.
    api.setSignInViewCallback([&](const SignInViewUpdate &update) { viewUpdates.append(update); });
    StepRecorder recorder({AppConfigDone, LoginStep1Done, LoginStep2Done});

    api.getAppConfig();
    // QTRY_COMPARE keeps running the event loop until the list matches or its default timeout runs
    // out.
    QTRY_COMPARE(recorder.steps, (Steps{{AppConfigDone, "success"}}));
    QCOMPARE(state.rtcAppId, RtcAppId);
    QVERIFY(api.configGaveRtcAppId());
    QCOMPARE(ReplyValues::toInt64(state.updateType), 1);
    QCOMPARE(state.updateVer, QJsonValue("2.4.0"));
    QCOMPARE(state.updateMsg, QJsonValue("A new version is ready"));
    QCOMPARE(state.updateUrl, QJsonValue("https://example.org/valdrin"));

    api.getUserInfoByCode(lesson["codes"][role].toString());
    QTRY_COMPARE(recorder.steps.size(), 2);
    QCOMPARE(recorder.steps[1], (QPair<QString, QString>(LoginStep1Done, "success")));
    QVERIFY(ReplyValues::isNonEmptyText(state.userToken));
    // The meeting id is compared as a double JSON value, the form in which the lesson object holds
    // its numbers.
    QCOMPARE(state.meetingId, QJsonValue(lesson["meeting_id"].toDouble()));
    QCOMPARE(ReplyValues::toInt64(state.userId), uids[role].toInteger());
    QCOMPARE(ReplyValues::toInt64(state.userType), userType);
    // The video profile 55, both volumes at 100 and audio scenario and profile at 0 are expected
    // for every role.
    QCOMPARE(state.rtcVideoProfile, 55);
    QCOMPARE(state.enableScreenSharing, screenSharing == 1);
    QCOMPARE(state.enableShowRecodingStatus, recording == 1);
    QCOMPARE(state.playVolume, 100);
    QCOMPARE(state.recordVolume, 100);
    QCOMPARE(state.audioScenario, 0);
    QCOMPARE(state.audioProfile, 0);
    QCOMPARE(viewUpdates.size(), 1);
    QCOMPARE(viewUpdates.first().userTypeMine, userType);
    // recStatusHidden is the inverse of the recording flag: recording 0 hides the status.
    QCOMPARE(viewUpdates.first().recStatusHidden, recording == 0);
    QCOMPARE(viewUpdates.first().shareScreenEnable, screenSharing == 1);

    // The meeting request goes to the role's path with the ids exactly as the sign-in reply gave them.
    api.getMeetingInfoById(state.meetingId, state.userToken, state.userType);
    QTRY_COMPARE(recorder.steps.size(), 3);
    QCOMPARE(recorder.steps[2], (QPair<QString, QString>(LoginStep2Done, "success")));
    // The signal key is only checked for being text, not for its value.
    QCOMPARE(state.signalKey.type(), QJsonValue::String);
    QCOMPARE(state.channelKey, lesson["channel_key"]);
    QCOMPARE(state.channelName, lesson["channel_name"]);
    // The own channel uid must equal the signed-in role's uid, and each role's channel uid must
    // match the lesson's uids map.
    QCOMPARE(ReplyValues::toInt64(state.channelUidMine), uids[role].toInteger());
    QCOMPARE(ReplyValues::toInt64(state.channelUidStudent), uids["student"].toInteger());
    QCOMPARE(ReplyValues::toInt64(state.channelUidTeacher), uids["teacher"].toInteger());
    QCOMPARE(ReplyValues::toInt64(state.channelUidAssistant), uids["assistant"].toInteger());
    QCOMPARE(ReplyValues::toDouble(state.lessonStartTime), lesson["start_time"].toDouble());
    QCOMPARE(ReplyValues::toInt64(state.lessonDuration), 1500);
    QCOMPARE(ReplyValues::toInt64(state.lessonCountDown), 200);
    QCOMPARE(ReplyValues::toInt64(state.lessonForceClose), 420);
    // The meeting reply leaves both volumes at 100.
    QCOMPARE(state.playVolume, 100);
    QCOMPARE(state.recordVolume, 100);
}

void TestPlatformClient::refusalsCarryTheServersMessage_data()
{
    // The refusal column selects what to break; message is the result text the step must report.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown lesson code") << "code"
                                         << "Unknown lesson code.";
    QTest::newRow("unknown token") << "token"
                                   << "Invalid token, please sign in again.";
    QTest::newRow("token of another lesson") << "lesson"
                                             << "This sign-in is for another lesson.";
    QTest::newRow("another role's meeting") << "role"
                                            << "This meeting access is not for your role.";
    // Said at the sign-in step, in the language the client asks in.
    QTest::newRow("lesson ended") << "ended"
                                  << "This lesson has ended.";
    // A row name ending in zh_CN makes the client ask in Chinese.
    QTest::newRow("lesson ended, in Chinese") << "ended zh_CN"
                                              << "本节课已结束。";
}

void TestPlatformClient::refusalsCarryTheServersMessage()
{
    QFETCH(QString, refusal);
    QFETCH(QString, message);
    ClassroomState state;
    PlatformApi api(state);
    // Unknown codes and ended lessons are refused at sign-in; the remaining refusals happen at the
    // meeting step after a real sign-in.
    if (refusal == "code" || refusal.startsWith("ended")) {
        // The guard resets the language to English on every exit, including a failed QTRY_COMPARE,
        // so later tests compare English text.
        const auto language = qScopeGuard([] { LocalizedStrings::shared().setLanguage(QStringLiteral("en")); });
        LocalizedStrings::shared().setLanguage(refusal.endsWith("zh_CN") ? QStringLiteral("zh_CN")
                                                                         : QStringLiteral("en"));
        const QString code =
            refusal == "code" ? QStringLiteral("NOSUCHCODE23")
                              : m_server->createLesson({"--start", "-7200"})["codes"].toObject()["student"].toString();
        StepRecorder recorder({LoginStep1Done});
        api.getUserInfoByCode(code);
        QTRY_COMPARE(recorder.steps, (Steps{{LoginStep1Done, message}}));
        // A refused sign-in must leave the token undefined.
        QVERIFY(state.userToken.isUndefined());
        return;
    }
    QVERIFY(!signedInLesson(state, api, "student", false).isEmpty());
    ReplyValue token = state.userToken;
    ReplyValue meetingId = state.meetingId;
    ReplyValue userType = state.userType;
    // The token case substitutes text the server never issued. The lesson case moves the meeting
    // id 1000 away from the real one. The role case keeps the student's token but claims userType
    // 1, the teacher value from roleRoad.
    if (refusal == "token")
        token = QJsonValue("0123abcd");
    else if (refusal == "lesson")
        meetingId = QJsonValue(ReplyValues::toInt64(meetingId) + 1000);
    else
        userType = QJsonValue(1);
    StepRecorder recorder({LoginStep2Done});
    api.getMeetingInfoById(meetingId, token, userType);
    QTRY_COMPARE(recorder.steps, (Steps{{LoginStep2Done, message}}));
    // A refused meeting request must leave the channel fields undefined.
    QVERIFY(state.channelName.isUndefined());
    QVERIFY(state.channelUidMine.isUndefined());
}

void TestPlatformClient::unreadableRepliesAndTransportFailures_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QJsonObject>("fault"); // an empty one: no server at all
    // A timeoutMs of 0 keeps the default request timeout.
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("expected");

    const QJsonObject notJson{{"not_json", true}};
    // The fault keys not_json, body, status and delay_ms are passed through to the server's
    // setFault, which applies them to the path set below.
    QTest::newRow("sign-in, not JSON") << LoginStep1Done << notJson << 0 << UnknownReason;
    QTest::newRow("meeting, not JSON") << LoginStep2Done << notJson << 0 << UnknownReason;
    QTest::newRow("sign-in, empty reply") << LoginStep1Done << QJsonObject{{"body", ""}} << 0 << UnknownReason;
    // HTTP failures report the localized status text followed by the code in parentheses, for
    // example "... (503)".
    QTest::newRow("sign-in, HTTP 503") << LoginStep1Done << QJsonObject{{"status", 503}} << 0
                                       << localizedString("REQUEST_ERROR_HTTP_STATUS") + " (503)";
    // A 500 status counts as a failure even though the body is a well-formed success envelope.
    QTest::newRow("meeting, HTTP 500 with an envelope")
        << LoginStep2Done << QJsonObject{{"status", 500}, {"body", R"({"code":0,"data":{}})"}} << 0
        << localizedString("REQUEST_ERROR_HTTP_STATUS") + " (500)";
    // The reply is delayed by 3000 ms while the client waits only 500 ms, so the step must report
    // a time-out.
    QTest::newRow("sign-in, time-out") << LoginStep1Done << QJsonObject{{"delay_ms", 3000}} << 500
                                       << localizedString("REQUEST_ERROR_TIMED_OUT");
    QTest::newRow("sign-in, no server") << LoginStep1Done << QJsonObject() << 0
                                        << localizedString("REQUEST_ERROR_NETWORK");
    // The configuration step reports a plain "failed" for every kind of failure, with no reason
    // text.
    QTest::newRow("configuration, not JSON") << AppConfigDone << notJson << 0 << "failed";
    QTest::newRow("configuration, HTTP 502") << AppConfigDone << QJsonObject{{"status", 502}} << 0 << "failed";
    QTest::newRow("configuration, no server") << AppConfigDone << QJsonObject() << 0 << "failed";
}

void TestPlatformClient::unreadableRepliesAndTransportFailures()
{
    QFETCH(QString, step);
    QFETCH(QJsonObject, fault);
    QFETCH(int, timeoutMs);
    QFETCH(QString, expected);
    ClassroomState state;
    state.rtcAppId = StartUpAppId;
    PlatformApi api(state);
    // The meeting row needs a signed-in teacher. Sign-in runs before the fault is set, so it is
    // not affected.
    if (step == LoginStep2Done)
        QVERIFY(!signedInLesson(state, api, "teacher", false).isEmpty());
    // A copy of the state before the failing step, compared against afterwards.
    const ClassroomState before = state;

    // The meeting path is the teacher one because the meeting row signs in as a teacher.
    const QString path = step == AppConfigDone    ? "init/getPCConfig"
                         : step == LoginStep1Done ? "User/loginCode"
                                                  : "Meeting/teacherAccess";
    LessonServerProcess stopped;
    // An empty fault means there is no server at all: a server is started and stopped so that its
    // port is certainly free.
    if (fault.isEmpty()) {
        // A port where nothing listens any more.
        QVERIFY2(stopped.start(), qPrintable(stopped.errorString()));
        QVERIFY(stopped.stop());
        // Only this test sees the dead address; init sets the real one again for the next row.
        qputenv("VALDRIN_API_BASE_URL", stopped.baseUrl().toUtf8());
    } else {
        fault["path"] = path;
        QVERIFY(m_server->setFault(fault));
    }
    if (timeoutMs > 0)
        VNRequestModel::sharedInstance()->manager()->setTimeoutInterval(timeoutMs);

    StepRecorder recorder({step});
    if (step == AppConfigDone)
        api.getAppConfig();
    else if (step == LoginStep1Done)
        api.getUserInfoByCode(m_server->createLesson().value("codes")["student"].toString());
    else
        api.getMeetingInfoById(state.meetingId, state.userToken, state.userType);
    // The explicit 10 s limit leaves room for the delayed-reply row.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.steps, (Steps{{step, expectedText(expected)}}), 10000);
    // A failed step changes none of the values.
    QCOMPARE(state.rtcAppId, StartUpAppId);
    QCOMPARE(state.userToken, before.userToken);
    QCOMPARE(state.updateType, before.updateType);
    QCOMPARE(state.channelName, before.channelName);
}

void TestPlatformClient::envelopeTable_data()
{
    // Each reply body is served raw for both the configuration and the sign-in.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("configStep");
    QTest::addColumn<QString>("signInStep");
    QTest::addColumn<QJsonValue>("token"); // the userToken afterwards

    // Undefined stands for "no token stored".
    const QJsonValue absent(QJsonValue::Undefined);
    const QJsonValue t1("t1");
    // A code of 0, a missing code and the text "0" all count as success and store the token t1.
    QTest::newRow("code 0") << QByteArray(R"({"code":0,"msg":"","data":{"token":"t1"}})") << "success"
                            << "success" << t1;
    QTest::newRow("no code") << QByteArray(R"({"data":{"token":"t1"}})") << "success"
                             << "success" << t1;
    QTest::newRow("code as text 0") << QByteArray(R"({"code":"0","data":{"token":"t1"}})") << "success"
                                    << "success" << t1;
    // Any other code, including text such as "ok", fails the sign-in with the envelope's msg and
    // stores no token, while configuration just reports "failed".
    QTest::newRow("code as other text") << QByteArray(R"({"code":"ok","msg":"Odd code","data":{"token":"t1"}})")
                                        << "failed"
                                        << "Odd code" << absent;
    // 4294967296 is 2^32, which cuts to 0 in 32 bits, so this row fails if the code is read as a
    // 32-bit number.
    QTest::newRow("code beyond 32 bits") << QByteArray(R"({"code":4294967296,"msg":"Too big","data":{"token":"t1"}})")
                                         << "failed"
                                         << "Too big" << absent;
    QTest::newRow("code null") << QByteArray(R"({"code":null,"msg":"Null code"})") << "failed"
                               << "Null code" << absent;
    QTest::newRow("refused with text") << QByteArray(R"({"code":7,"msg":"Lesson closed"})") << "failed"
                                       << "Lesson closed" << absent;
    // When msg is null or not text, the refusal falls back to the unknown-reason text.
    QTest::newRow("refused, msg null") << QByteArray(R"({"code":7,"msg":null})") << "failed" << UnknownReason << absent;
    QTest::newRow("refused, msg a number")
        << QByteArray(R"({"code":-1,"msg":42})") << "failed" << UnknownReason << absent;
    // A success with no object under data still reports success but stores no token.
    QTest::newRow("data absent") << QByteArray(R"({"code":0,"msg":"ok"})") << "success"
                                 << "success" << absent;
    QTest::newRow("data null") << QByteArray(R"({"code":0,"data":null})") << "success"
                               << "success" << absent;
    QTest::newRow("data a list") << QByteArray(R"({"code":0,"data":["t1"]})") << "success"
                                 << "success" << absent;
    // A top-level array is taken as a success with no data, while a top-level number fails.
    QTest::newRow("list at the top") << QByteArray(R"([{"code":5}])") << "success"
                                     << "success" << absent;
    QTest::newRow("number at the top") << QByteArray("0") << "failed" << UnknownReason << absent;
}

void TestPlatformClient::envelopeTable()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, configStep);
    QFETCH(QString, signInStep);
    QFETCH(QJsonValue, token);
    // The same raw body is served on both the configuration and the sign-in path.
    for (const char *path : {"init/getPCConfig", "User/loginCode"})
        QVERIFY(m_server->setFault({{"path", path}, {"body", QString::fromUtf8(reply)}}));

    ClassroomState state;
    state.rtcAppId = StartUpAppId;
    PlatformApi api(state);
    StepRecorder recorder({AppConfigDone, LoginStep1Done});
    api.getAppConfig();
    QTRY_COMPARE(recorder.steps, (Steps{{AppConfigDone, configStep}}));
    // None of these replies gives an App ID, so the one from start-up stays.
    QCOMPARE(state.rtcAppId, StartUpAppId);
    // Any code will do, because the faked reply answers sign-in.
    api.getUserInfoByCode("ANYCODE");
    QTRY_COMPARE(recorder.steps.size(), 2);
    QCOMPARE(recorder.steps[1], (QPair<QString, QString>(LoginStep1Done, expectedText(signInStep))));
    QCOMPARE(state.userToken, token);
    // Screen sharing stays off because none of these replies turns it on.
    QCOMPARE(state.enableScreenSharing, false);
}

void TestPlatformClient::presenceReportsRecorded()
{
    ClassroomState state;
    PlatformApi api(state);
    const QJsonObject lesson = signedInLesson(state, api, "teacher", true);
    QVERIFY(!lesson.isEmpty());
    // Uids are turned into decimal text to match the server's presence records and the remote uid
    // passed below.
    const QString studentUid = QString::number(lesson["uids"]["student"].toInteger());
    const QString own = QString::number(lesson["uids"]["teacher"].toInteger());

    // Collects the log messages written while the reports run.
    LogCapture log;
    QList<bool> outcomes;
    const auto done = [&](bool delivered) { outcomes.append(delivered); };
    LogData *reporter = LogData::defaultLogData();
    // As the classroom calls them: its own uid as the meeting reply gave it, a remote one as decimal text.
    reporter->reportUserEnter(state.channelUidMine, state.channelUidMine, state.meetingId, state.userToken, done);
    QTRY_COMPARE(outcomes.size(), 1);
    reporter->reportUserEnter(QJsonValue(studentUid), state.channelUidMine, state.meetingId, state.userToken, done);
    QTRY_COMPARE(outcomes.size(), 2);
    reporter->reportNetError(state.channelUidMine, state.channelUidMine, state.meetingId, state.userToken, done);
    QTRY_COMPARE(outcomes.size(), 3);
    reporter->reportUserExit(QJsonValue(studentUid), state.channelUidMine, state.meetingId, state.userToken, done);
    QTRY_COMPARE(outcomes.size(), 4);
    QCOMPARE(outcomes, (QList<bool>{true, true, true, true}));
    // Every delivered report must also write its own success log line.
    QCOMPARE(log.messages().filter("Report log success").size(), 4);

    QList<QStringList> rows;
    // Each record is reduced to action, target uid and uploading uid; the teacher's own uid must
    // be the uploader in every row.
    for (const QJsonObject &report : m_server->presence(lesson))
        rows.append({report["action"].toString(), report["target_uid"].toString(), report["upload_uid"].toString()});
    QCOMPARE(rows,
             (QList<QStringList>{
                 {"enter", own, own}, {"enter", studentUid, own}, {"neterr", own, own}, {"exit", studentUid, own}}));
}

void TestPlatformClient::reportOutcomesLogged_data()
{
    QTest::addColumn<QJsonObject>("fault"); // an empty one: the server's own answer
    QTest::addColumn<bool>("validToken");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("recorded");

    // An empty fault with an invalid token tests the server's own refusal, which must log a
    // failure and record nothing.
    QTest::newRow("recorded") << QJsonObject() << true << "Report log success" << true;
    QTest::newRow("refused token") << QJsonObject() << false << "Report log failed" << false;
    QTest::newRow("not JSON") << QJsonObject{{"not_json", true}} << true << "Report log failed" << false;
    QTest::newRow("HTTP 404") << QJsonObject{{"status", 404}} << true
                              << "Report log failed," + localizedString("REQUEST_ERROR_HTTP_STATUS") + " (404)"
                              << false;
    // A 300 ms delay stays within the default timeout, so the report still succeeds.
    QTest::newRow("slow but recorded") << QJsonObject{{"delay_ms", 300}} << true << "Report log success" << true;
}

void TestPlatformClient::reportOutcomesLogged()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, validToken);
    QFETCH(QString, outcome);
    QFETCH(bool, recorded);
    ClassroomState state;
    PlatformApi api(state);
    const QJsonObject lesson = signedInLesson(state, api, "assistant", true);
    QVERIFY(!lesson.isEmpty());
    // Without a fault the server handles Log/rtcLog in its normal way.
    if (!fault.isEmpty()) {
        fault["path"] = "Log/rtcLog";
        QVERIFY(m_server->setFault(fault));
    }

    LogCapture log;
    QList<bool> outcomes;
    // The token "forged" stands in for the stored token when the row's validToken is false.
    LogData::defaultLogData()->reportUserEnter(state.channelUidMine, state.channelUidMine, state.meetingId,
                                               validToken ? state.userToken : QJsonValue("forged"),
                                               [&](bool delivered) { outcomes.append(delivered); });
    QTRY_COMPARE(outcomes.size(), 1);
    // The callback reports delivered exactly when the outcome line is the success one.
    QCOMPARE(outcomes.first(), outcome == "Report log success");
    const QStringList outcomeLines = log.messages().filter("Report log");
    // Exactly one "Report log" line is expected; for the HTTP row the reason follows a comma, as
    // in "Report log failed,<status text> (404)".
    QCOMPARE(outcomeLines, QStringList{outcome});
    // The logged request path is the server's base URL followed by Log/rtcLog.
    QVERIFY(log.contains("Request path:" + m_server->baseUrl() + "Log/rtcLog"));

    // The server keeps one presence record only when it accepted the report.
    QCOMPARE(m_server->presence(lesson).size(), recorded ? 1 : 0);
}

// The tests need an event loop for the network replies but no widgets, so a GUI-less application
// runs them.
QTEST_GUILESS_MAIN(TestPlatformClient)
#include "tst_platform_client.moc"
