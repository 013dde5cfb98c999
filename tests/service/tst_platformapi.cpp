/*
 * Tests PlatformApi against a local LoopbackServer. Each test points the API base URL at a fresh
 * server and scripts its reply. It then starts one API call and waits for the step notification
 * that the call posts, which a StepRecorder captures. The checks cover: the common request fields;
 * how the reply's "code" and "msg" decide success and the step text; which values land in
 * ClassroomState; how the meeting path follows the user type; how the configuration reply is read;
 * transport failures; and dropping replies that arrive after the pass counter has moved on.
 * m_server is the only state shared between test functions, and init() replaces it before each
 * one.
 */
#include "CommonRequestField.h"
#include "LocalizedStrings.h"
#include "LoopbackServer.h"
#include "PlatformApi.h"
#include "StepRecorder.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTest>

namespace {

// Step notifications the recorders listen for: sign-in posts the first "Login" step, the meeting
// call the second, and getAppConfig the configuration step.
const QStringList StepNames{"VnGetAppConfigDone", "VnLoginStep1Done", "VnLoginStep2Done"};

// Step text expected when a reply fails without a readable "msg"; the data rows mark it with "*".
QString unknownReason()
{
    return localizedString(QStringLiteral("OVERLAY_MSG_UNKOWN_REASON"));
}

// A body that does not parse as a JSON object gives an empty object, so comparing it with the
// expected fields then fails.
QJsonObject bodyOf(const LoopbackServer::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Fields every request body is expected to carry. "ver" matches the version set in initTestCase,
// and "lan" comes from the current strings table.
QJsonObject commonFields()
{
    return QJsonObject{
        {"ver", "2.3.4"}, {"app", "mac"}, {"lan", localizedString("GLOBAL_APP_LANGUAGE")}, {"business", "valdrin"}};
}

} // namespace

// The shared server is rebuilt by init() for every test function and data row, so requests() only
// holds what the current test sent.
class PlatformApiTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;

    // Runs one request and waits for its step notification.
    QPair<QString, QString> step(const std::function<void()> &request)
    {
        // The recorder exists before the request starts, so a step posted at any point after
        // request() begins is caught.
        StepRecorder recorder(StepNames);
        request();
        // Waits at most 5 s. On time-out it returns an empty pair and leaves m_lastSuccess as it
        // was, so the caller's comparison of the step name fails.
        if (!QTest::qWaitFor([&] { return !recorder.steps.isEmpty(); }, 5000))
            return {};
        // Only the first recorded step counts; successes is indexed in step with steps.
        m_lastSuccess = recorder.successes.first();
        return recorder.steps.first();
    }
    // Not reset on time-out, so it only means something when step() returned a step name.
    bool m_lastSuccess = false; // whether the step that step() waited for succeeded

private slots:
    // Set once for the whole run; commonFields() expects "ver" to be "2.3.4".
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("2.3.4")); }

    void init()
    {
        m_server = std::make_unique<LoopbackServer>();
        // An empty path gives the server's base URL, and each test's PlatformApi requests end up
        // at this server, as requests() shows.
        qputenv("VALDRIN_API_BASE_URL", m_server->url(QString()).toUtf8());
    }

    void commonFieldsAreTheSameForEveryRequest()
    {
        // The static builder and the free buildCommonRequestField() are both checked.
        QCOMPARE(PlatformApi::buildCommonRequestField(), commonFields());
        // With no application version set, "ver" falls back to the compile-time version macro.
        QCoreApplication::setApplicationVersion(QString());
        QCOMPARE(buildCommonRequestField().value("ver").toString(), QStringLiteral(VALDRIN_VERSION));
        // Restores the version so the later tests still see "2.3.4".
        QCoreApplication::setApplicationVersion(QStringLiteral("2.3.4"));
    }

    void envelopeReading_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("object"); // of "VnLoginStep1Done"; "*" stands for the unknown-reason text
        QTest::addColumn<bool>("succeeds");

        // Shared "data" part. Its token "t1" shows whether a success wrote state.
        const QByteArray data = R"("data":{"token":"t1","user_type":1})";
        // A missing code, the number 0 and the text "0" all count as success.
        QTest::newRow("no code") << "{" + data + "}"
                                 << "success" << true;
        QTest::newRow("code 0") << R"({"code":0,)" + data + "}"
                                << "success" << true;
        QTest::newRow("code text 0") << R"({"code":"0",)" + data + "}"
                                     << "success" << true;
        // 0.5 is accepted as a success, the same as code 0.
        QTest::newRow("code with a fraction") << R"({"code":0.5,)" + data + "}"
                                              << "success" << true;
        // A top-level array has no code and no data. It is a success, but it clears the token to
        // undefined, as envelopeReading checks.
        QTest::newRow("list at the top") << QByteArray("[1,2]") << "success" << true;
        // A nonzero code is a refusal, and its "msg" becomes the step text.
        QTest::newRow("code 5") << QByteArray(R"({"code":5,"msg":"Lesson over"})") << "Lesson over" << false;
        // A text code must be all digits: "abc", "" and "0k" are refusals.
        QTest::newRow("code text without digits") << QByteArray(R"({"code":"abc","msg":"m"})") << "m" << false;
        QTest::newRow("code empty text") << QByteArray(R"({"code":"","msg":"m"})") << "m" << false;
        QTest::newRow("code text with a tail") << QByteArray(R"({"code":"0k","msg":"m"})") << "m" << false;
        // A code outside 32 bits is refused rather than wrapped. 4294967296 would wrap to 0 in 32
        // bits, and -2147483649 is one below the 32-bit minimum.
        QTest::newRow("code 2^32") << QByteArray(R"({"code":4294967296,"msg":"big"})") << "big" << false;
        QTest::newRow("code text 2^32") << QByteArray(R"({"code":"4294967296","msg":"big"})") << "big" << false;
        QTest::newRow("code below 32 bits") << QByteArray(R"({"code":-2147483649,"msg":"low"})") << "low" << false;
        // A null or boolean code is a refusal, not a missing code.
        QTest::newRow("code null") << QByteArray(R"({"code":null,"msg":"n"})") << "n" << false;
        QTest::newRow("code boolean") << QByteArray(R"({"code":false,"msg":"b"})") << "b" << false;
        // A "msg" that is not a string, or is missing, gives the unknown-reason text.
        QTest::newRow("msg null") << QByteArray(R"({"code":3,"msg":null})") << "*" << false;
        QTest::newRow("msg number") << QByteArray(R"({"code":3,"msg":7})") << "*" << false;
        QTest::newRow("msg missing") << QByteArray(R"({"code":3})") << "*" << false;
        // Bodies that are not a JSON object or array, the empty body included, fail with the
        // unknown-reason text.
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << "*" << false;
        QTest::newRow("empty body") << QByteArray() << "*" << false;
        QTest::newRow("bare number") << QByteArray("0") << "*" << false;
        QTest::newRow("bare null") << QByteArray("null") << "*" << false;
        // A refusal is a refusal whatever its words.
        QTest::newRow("refusal worded as success")
            << QByteArray(R"({"code":1003,"msg":"success"})") << "success" << false;
    }
    void envelopeReading()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, object);
        QFETCH(bool, succeeds);
        // Every request this test makes gets this status and body.
        m_server->respondWith(200, reply);
        ClassroomState state;
        // A preset token shows whether the reply wrote state: refusals must leave it as "before".
        state.userToken = QStringLiteral("before");
        PlatformApi api(state);
        const auto posted = step([&] { api.getUserInfoByCode("c"); });
        QCOMPARE(posted.first, QStringLiteral("VnLoginStep1Done"));
        // "*" in the table maps to the localized unknown-reason text.
        QCOMPARE(posted.second, object == "*" ? unknownReason() : object);
        QCOMPARE(m_lastSuccess, succeeds);
        // A refused or unreadable reply changes nothing; a success sets every value it reads.
        if (!succeeds)
            QCOMPARE(state.userToken, QJsonValue("before"));
        else if (reply.contains("t1"))
            QCOMPARE(state.userToken, QJsonValue("t1"));
        else
            QVERIFY(state.userToken.isUndefined());
    }

    void signInFillsStateAndView_data()
    {
        // Each row puts the same value under both keys, so one row checks both flags.
        QTest::addColumn<QJsonValue>("flag"); // "screen_sharing" and "recording" alike
        QTest::addColumn<bool>("on");
        // "true", "1" and 1 switch a flag on; "false", "0", 0 and a missing key leave it off.
        QTest::newRow("text true") << QJsonValue("true") << true;
        QTest::newRow("text 1") << QJsonValue("1") << true;
        QTest::newRow("number 1") << QJsonValue(1) << true;
        QTest::newRow("text false") << QJsonValue("false") << false;
        QTest::newRow("text 0") << QJsonValue("0") << false;
        QTest::newRow("number 0") << QJsonValue(0) << false;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false;
    }
    void signInFillsStateAndView()
    {
        QFETCH(QJsonValue, flag);
        QFETCH(bool, on);
        // Mixed types on purpose: text "40" and "70" must become integers, and 1.9 becomes 1 (see
        // audioProfile below).
        QJsonObject config{{"rtc_video_profile", "40"},
                           {"play_volume", 80},
                           {"record_volume", "70"},
                           {"audio_scenario", 3},
                           {"audio_profile", 1.9}};
        // The "absent" row leaves both keys out of the config.
        if (!flag.isUndefined()) {
            config.insert("screen_sharing", flag);
            config.insert("recording", flag);
        }
        // user_type is the text "1". The state keeps it as the JSON text "1", while the view
        // update gets the integer 1.
        const QJsonObject data{
            {"token", "tok"}, {"meeting_id", 42}, {"user_id", 1001}, {"user_type", "1"}, {"config", config}};
        m_server->respondWith(200, QJsonDocument(QJsonObject{{"code", 0}, {"data", data}}).toJson());

        ClassroomState state;
        PlatformApi api(state);
        QList<SignInViewUpdate> viewUpdates;
        // -1 stays if the view callback never runs.
        int stepsWhenViewUpdated = -1;
        StepRecorder recorder(StepNames);
        api.setSignInViewCallback([&](const SignInViewUpdate &update) {
            viewUpdates.append(update);
            // Records how many steps had been posted when the view was updated, to check the order
            // of the two.
            stepsWhenViewUpdated = int(recorder.steps.size());
        });
        api.getUserInfoByCode(QStringLiteral("ABC-123"));
        QTRY_COMPARE(recorder.steps.size(), 1);
        QCOMPARE(recorder.steps.first(), qMakePair(QStringLiteral("VnLoginStep1Done"), QStringLiteral("success")));

        // The first recorded request is the sign-in call.
        const LoopbackServer::Request &request = m_server->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/User/loginCode"));
        // The sign-in body is the common fields plus "code".
        QJsonObject expected = commonFields();
        expected.insert("code", "ABC-123");
        QCOMPARE(bodyOf(request), expected);

        // Identity values are kept as JSON values with their reply types: 42 and 1001 stay
        // numbers, and "1" stays text.
        QCOMPARE(state.userToken, QJsonValue("tok"));
        QCOMPARE(state.meetingId, QJsonValue(42));
        QCOMPARE(state.userId, QJsonValue(1001));
        QCOMPARE(state.userType, QJsonValue("1"));
        // Settings are stored as integers: "40" becomes 40, "70" becomes 70, and 1.9 is cut to 1.
        QCOMPARE(state.rtcVideoProfile, qint64(40));
        QCOMPARE(state.playVolume, qint64(80));
        QCOMPARE(state.recordVolume, qint64(70));
        QCOMPARE(state.audioScenario, qint64(3));
        QCOMPARE(state.audioProfile, qint64(1));
        QCOMPARE(state.enableScreenSharing, on);
        QCOMPARE(state.enableShowRecodingStatus, on);

        QCOMPARE(viewUpdates.size(), 1);
        QCOMPARE(stepsWhenViewUpdated, 0); // the view is updated before the step is posted
        QCOMPARE(viewUpdates.first().userTypeMine, qint64(1));
        QCOMPARE(viewUpdates.first().shareScreenEnable, on);
        // recStatusHidden is the inverse of the "recording" flag.
        QCOMPARE(viewUpdates.first().recStatusHidden, !on);
    }

    void signInWithoutDataLeadsToStudentAccess()
    {
        // A success with null data counts as "success" but resets the values sign-in reads.
        m_server->respondWith(200, R"({"code":0,"data":null})");
        ClassroomState state;
        // Preset values show the reset: the token becomes undefined and playVolume goes from 9 to
        // 0.
        state.userToken = QStringLiteral("old");
        state.playVolume = 9;
        PlatformApi api(state);
        QCOMPARE(step([&] { api.getUserInfoByCode("c"); }).second, QStringLiteral("success"));
        QVERIFY(state.userToken.isUndefined());
        QCOMPARE(state.playVolume, qint64(0));

        // The now-undefined user type picks the student path, and the undefined id and token are
        // left out of the body.
        api.getMeetingInfoById(state.meetingId, state.userToken, state.userType);
        // Two requests: the sign-in and the meeting call.
        QTRY_COMPARE(m_server->requests().size(), 2);
        QCOMPARE(m_server->requests().last().target, QByteArray("/Meeting/studentAccess"));
        QCOMPARE(bodyOf(m_server->requests().last()), commonFields());
    }

    void meetingPathFollowsUserType_data()
    {
        QTest::addColumn<QJsonValue>("userType");
        QTest::addColumn<QString>("path");
        // 0 or a missing type gives the student path; 1 or the text "1" gives the teacher path;
        // any other value, including 2, 3 and -1, gives the assistant path.
        QTest::newRow("0") << QJsonValue(0) << "Meeting/studentAccess";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "Meeting/studentAccess";
        QTest::newRow("1") << QJsonValue(1) << "Meeting/teacherAccess";
        QTest::newRow("text 1") << QJsonValue("1") << "Meeting/teacherAccess";
        QTest::newRow("2") << QJsonValue(2) << "Meeting/assistantAccess";
        QTest::newRow("3") << QJsonValue(3) << "Meeting/assistantAccess";
        QTest::newRow("-1") << QJsonValue(-1) << "Meeting/assistantAccess";
    }
    void meetingPathFollowsUserType()
    {
        QFETCH(QJsonValue, userType);
        QFETCH(QString, path);
        // meetingPath is static and is checked without any request.
        QCOMPARE(PlatformApi::meetingPath(userType), path);
    }

    void meetingRequestAndReply()
    {
        const QJsonObject data{{"signaling_key", "s"},
                               {"channel_key", "ck"},
                               {"channel_name", "room"},
                               {"uid", 7},
                               {"student_id", "7"},
                               {"teacher_id", 8},
                               {"assistant_id", QJsonValue::Null},
                               {"start_time", 1700000000.5},
                               {"duration", "3600"},
                               {"countdown", 300},
                               {"play_volume", 50},
                               {"audio_profile", "2"}};
        m_server->respondWith(200, QJsonDocument(QJsonObject{{"code", 0}, {"data", data}}).toJson());
        ClassroomState state;
        // Preset values show that the meeting reply replaces values rather than keeping the old
        // ones.
        state.lessonForceClose = 600;
        state.recordVolume = 70;
        PlatformApi api(state);
        // User type 1 selects the teacher path.
        const auto posted = step([&] { api.getMeetingInfoById(QJsonValue(42), QJsonValue("tok"), QJsonValue(1)); });
        QCOMPARE(posted, qMakePair(QStringLiteral("VnLoginStep2Done"), QStringLiteral("success")));

        // The meeting id goes back as the number the sign-in reply gave.
        QJsonObject expected = commonFields();
        expected.insert("token", "tok");
        expected.insert("meeting_id", 42);
        const LoopbackServer::Request &request = m_server->requests().first();
        QCOMPARE(request.target, QByteArray("/Meeting/teacherAccess"));
        QCOMPARE(bodyOf(request), expected);
        // The parsed comparison alone does not fix the exact text of the number; this pins it as
        // written.
        QVERIFY(request.body.contains(R"("meeting_id":42)"));

        QCOMPARE(state.signalKey, QJsonValue("s"));
        QCOMPARE(state.channelKey, QJsonValue("ck"));
        QCOMPARE(state.channelName, QJsonValue("room"));
        QCOMPARE(state.channelUidMine, QJsonValue(7));
        QCOMPARE(state.channelUidStudent, QJsonValue("7"));
        QCOMPARE(state.channelUidTeacher, QJsonValue(8));
        QVERIFY(state.channelUidAssistant.isNull()); // present but null: the controller judges it
        QCOMPARE(state.lessonStartTime, QJsonValue(1700000000.5));
        QCOMPARE(state.lessonDuration, QJsonValue("3600"));
        QCOMPARE(state.lessonCountDown, QJsonValue(300));
        QVERIFY(state.lessonForceClose.isUndefined()); // absent in this reply
        // Integer settings: 50 is kept and the text "2" becomes 2.
        QCOMPARE(state.playVolume, qint64(50));
        QCOMPARE(state.recordVolume, qint64(0)); // replaced, not kept from the sign-in
        QCOMPARE(state.audioProfile, qint64(2));
    }

    void meetingRequestLeavesOutNullValues()
    {
        // The reply has no data; only the request body matters here.
        m_server->respondWith(200, R"({"code":0})");
        ClassroomState state;
        PlatformApi api(state);
        // A null id and an undefined token are both left out, and user type 0 gives the student
        // path.
        step([&] { api.getMeetingInfoById(QJsonValue(QJsonValue::Null), QJsonValue(QJsonValue::Undefined), 0); });
        QCOMPARE(bodyOf(m_server->requests().first()), commonFields());
    }

    void configurationReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("object");
        // Rows read as status, reply, expected step text, App ID afterwards, and updateType
        // afterwards.
        QTest::addColumn<QString>("appId"); // the controller's App ID afterwards
        QTest::addColumn<QJsonValue>("updateType");
        // Marker for an updateType the reply did not touch.
        const QJsonValue unchanged("unchanged");
        // The App ID is replaced only by a non-empty string in a successful reply. updateType
        // takes data.app.update as it is, number or text.
        QTest::newRow("full") << 200 << QByteArray(R"({"code":0,"data":{"rtcAppId":"abc","app":{"update":2}}})")
                              << "success"
                              << "abc" << QJsonValue(2);
        QTest::newRow("no App ID") << 200 << QByteArray(R"({"code":0,"data":{"app":{"update":"1"}}})") << "success"
                                   << "loaded" << QJsonValue("1");
        // When "app" is not an object, updateType becomes undefined even though the call succeeds.
        QTest::newRow("empty App ID") << 200 << QByteArray(R"({"code":0,"data":{"rtcAppId":"","app":null}})")
                                      << "success"
                                      << "loaded" << QJsonValue(QJsonValue::Undefined);
        // No code still counts as success.
        QTest::newRow("null App ID") << 200 << QByteArray(R"({"data":{"rtcAppId":null,"app":[1]}})") << "success"
                                     << "loaded" << QJsonValue(QJsonValue::Undefined);
        // Refusals, unreadable bodies and HTTP errors all post "failed", not the reply's msg, and
        // leave both values untouched.
        QTest::newRow("refused") << 200 << QByteArray(R"({"code":1,"msg":"x","data":{"rtcAppId":"abc"}})") << "failed"
                                 << "loaded" << unchanged;
        QTest::newRow("unreadable") << 200 << QByteArray("garbage") << "failed"
                                    << "loaded" << unchanged;
        // Status 500 fails even though the body reads as a success.
        QTest::newRow("HTTP 500") << 500 << QByteArray(R"({"code":0,"data":{"rtcAppId":"abc"}})") << "failed"
                                  << "loaded" << unchanged;
    }
    void configurationReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, object);
        QFETCH(QString, appId);
        QFETCH(QJsonValue, updateType);
        m_server->respondWith(status, reply);
        ClassroomState state;
        // Preset values show which rows replace and which rows keep them.
        state.rtcAppId = QStringLiteral("loaded");
        state.updateType = QStringLiteral("unchanged");
        PlatformApi api(state);
        const auto posted = step([&] { api.getAppConfig(); });
        QCOMPARE(posted, qMakePair(QStringLiteral("VnGetAppConfigDone"), object));
        QCOMPARE(m_server->requests().first().target, QByteArray("/init/getPCConfig"));
        QCOMPARE(bodyOf(m_server->requests().first()), commonFields());
        QCOMPARE(state.rtcAppId, appId);
        // True only when the call succeeded and set a new App ID; in this table that is only the
        // "full" row.
        QCOMPARE(api.configGaveRtcAppId(), object == "success" && appId != "loaded");
        QCOMPARE(state.updateType, updateType);
    }

    void transportFailureGivesTheErrorDescription()
    {
        // 404 is a transport failure even though the body reads as a success.
        m_server->respondWith(404, R"({"code":0})");
        ClassroomState state;
        PlatformApi api(state);
        const auto signIn = step([&] { api.getUserInfoByCode("c"); });
        // The description is the localized HTTP-status text with the status appended, for example
        // "... (404)".
        QCOMPARE(signIn.second, localizedString("REQUEST_ERROR_HTTP_STATUS") + " (404)");
        const auto meeting = step([&] { api.getMeetingInfoById(1, "t", 0); });
        // The meeting call fails the same way, and posts its own step name.
        QCOMPARE(meeting, qMakePair(QStringLiteral("VnLoginStep2Done"), signIn.second));
        // A failed call leaves the state as it was constructed.
        QVERIFY(state.userToken.isUndefined());
    }

    void lateRepliesOfAnEarlierPassAreDropped()
    {
        m_server->respondWith(200, R"({"code":0,"data":{"token":"new"}})");
        ClassroomState state;
        // The recorder is declared outside the block so it outlives the api and can show that
        // nothing posts after the api is gone.
        StepRecorder recorder(StepNames);
        {
            PlatformApi api(state);
            api.getUserInfoByCode("first");
            ++state.pass; // a lesson link started another pass before the reply came
            // Waits for the request to arrive, then gives the reply 100 ms to be handled; it must
            // post no step and write no token.
            QTRY_COMPARE(m_server->requests().size(), 1);
            QTest::qWait(100);
            QVERIFY(recorder.steps.isEmpty());
            QVERIFY(state.userToken.isUndefined());

            // A call made under the current pass is handled normally.
            api.getUserInfoByCode("second");
            QTRY_COMPARE(recorder.steps.size(), 1);
            QCOMPARE(state.userToken, QJsonValue("new"));

            api.getAppConfig(); // outlived by its reply
        }
        // The third request still reaches the server after the api is destroyed, yet no second
        // step is recorded.
        QTRY_COMPARE(m_server->requests().size(), 3);
        QTest::qWait(100);
        QCOMPARE(recorder.steps.size(), 1);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(PlatformApiTest)
#include "tst_platformapi.moc"
