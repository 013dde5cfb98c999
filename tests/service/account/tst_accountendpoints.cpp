/*
 * Runs the account calls of VNApiModel against live servers: sign-in, class access, the status
 * log, sign-out and the configuration fetch go to a LessonServerProcess started once per run,
 * whose database an AccountStore fills with two enrolled accounts and one unenrolled account,
 * while the remaining endpoints go to a LoopbackServer that records each request. Each test blocks
 * on the asynchronous callbacks with QTest::qWaitFor or the QTRY macros, which keep the event loop
 * turning so the callbacks can run. It then reads the results back from VNAccount, VNConfigManager
 * and VNSecretKeyManager. init points the API host back at the reference server and clears the
 * stored account, so every test starts signed out whatever the previous one left.
 */
#include "AccountStore.h"
#include "LessonServerProcess.h"
#include "LoopbackServer.h"
#include "UserDefaults.h"
#include "VNAccount.h"
#include "VNApiModel.h"
#include "VNConfigManager.h"
#include "VNHttpClient.h"
#include "VNSecretKeyManager.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QTest>
#include <QThread>

namespace {

// Passed to the reference server as its RTC app id; the configuration test expects this same text
// back from the config manager.
const QString AppId = QStringLiteral("feedc0de00112233445566778899aabb");

// Reads the lesson's uid for the given role under "uids" and renders it as decimal text, the form
// the class-access model and the key store hold; a missing role gives "0", since toInteger
// defaults to 0.
QString uidText(const QJsonObject &lesson, const char *role)
{
    return QString::number(lesson.value("uids").toObject().value(role).toInteger());
}

} // namespace

// The endpoint table against the reference server, which answers sign-in, sign-out, class access, the status
// log and the configuration as the real platform does; the other endpoints against a recording loopback server.
class AccountEndpointsTest : public QObject
{
    Q_OBJECT

    LessonServerProcess m_server;
    // Opened on the reference server's own database file, so accounts made here are the ones the
    // server signs in; created in initTestCase once the server runs and its path is known.
    std::unique_ptr<AccountStore> m_accounts;
    // The lesson made in initTestCase: its meeting_id is the lesson id the tests send, and its
    // uids, channel_name and channel_key are what class access must hand back.
    QJsonObject m_lesson;

    // Signs in and waits for the answer.
    bool signIn(const QString &account, const QString &password)
    {
        // The optional stays empty until the callback runs, so the wait can tell "no answer yet"
        // from a refused sign-in.
        std::optional<bool> result;
        VNApiModel::loginSystem(account, password, [&result](bool success) { result = success; });
        // A timeout is fatal because the dereference below would otherwise read an empty optional.
        if (!QTest::qWaitFor([&result] { return result.has_value(); }, 20000))
            qFatal("no answer to the sign-in");
        return *result;
    }

    std::pair<bool, std::shared_ptr<VNClassDataModel>> joinClass(const QString &lessonId)
    {
        // Uses the same waiting pattern as signIn, keeping the model the callback passed along
        // with its success flag.
        std::optional<std::pair<bool, std::shared_ptr<VNClassDataModel>>> result;
        // The second argument is a fixed text; classAccessByIdentity expects the stored join time
        // to be near the current clock, not this value.
        VNApiModel::joinClaseeRoom(lessonId, "1700000000",
                                   [&result](bool success, auto model) { result = std::make_pair(success, model); });
        if (!QTest::qWaitFor([&result] { return result.has_value(); }, 20000))
            qFatal("no answer to the class access");
        return *result;
    }

    // Points the live config manager at the reference server; theOtherEndpoints swaps in the
    // loopback URL the same way and the next init swaps it back.
    void useReferenceServer() { VNConfigManager::shareInstance()->setApiHost(m_server.baseUrl()); }

private slots:
    void initTestCase()
    {
        // These options feed the configuration reply: theConfigurationIsFetchedAndStored expects
        // AppId and version "9.9" back.
        QVERIFY2(m_server.start({"--rtc-app-id", AppId, "--new-ver", "9.9"}), qPrintable(m_server.errorString()));
        m_accounts = std::make_unique<AccountStore>(m_server.databasePath().toStdString());
        m_lesson = m_server.createLesson();
        const std::int64_t meeting = m_lesson.value("meeting_id").toInteger();
        // Both "stu" and "tea" are enrolled in the lesson's meeting, which is what lets class
        // access succeed for them.
        m_accounts->enrol(m_accounts->createAccount("stu", "stu-password", "Student One", Role::Student).id, meeting);
        m_accounts->enrol(m_accounts->createAccount("tea", "tea-password", "Teacher One", Role::Teacher).id, meeting);
        // This account is enrolled nowhere, so classAccessByIdentity expects its class access to
        // be refused.
        m_accounts->createAccount("outsider", "out-password", "Outsider", Role::Student);
    }

    void init()
    {
        // Restores the host first, since theOtherEndpoints leaves it pointing at a loopback server
        // that no longer exists.
        useReferenceServer();
        VNAccount::removeUserAllInfo();
        // The stored identity picks student or teacher paths, so it is reset along with the rest
        // of the account.
        VNAccount::saveUserIdentity(QString());
        VNAccount::saveLatestLoginAccount(QString());
    }

    // Fetched on a worker thread; the stores are written on this (the GUI) thread meanwhile.
    void theConfigurationIsFetchedAndStored()
    {
        VNConfigManager::saveApiHost(m_server.baseUrl());
        std::atomic<bool> success{false};
        std::shared_ptr<VNSetConfigData> config;
        QThread *callbackThread = nullptr;
        // The callback is expected on this same worker thread (checked below), so the captured
        // locals are written there and read here only after the thread has finished.
        QThread *worker = QThread::create([&] {
            VNApiModel::initConfigGet([&](bool ok, std::shared_ptr<VNSetConfigData> model) {
                callbackThread = QThread::currentThread();
                config = std::move(model);
                success = ok;
            });
        });
        worker->start();
        // QTRY keeps the GUI thread's event loop running while it waits, so work the fetch hands
        // to this thread is still processed.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 20000);
        QCOMPARE(callbackThread, worker);
        // Deleting a QThread that is still running aborts the program; isFinished was confirmed
        // just above.
        delete worker;
        QVERIFY(success);
        QVERIFY(config && config->app);
        QCOMPARE(config->app->ver, QStringLiteral("9.9"));
        VNConfigManager *manager = VNConfigManager::shareInstance();
        QCOMPARE(manager->apiHost(), m_server.baseUrl());
        QCOMPARE(manager->rtcAppId(), AppId);
        QCOMPARE(VNConfigManager::getRtcAppID(), AppId);
        // These match the defaults that tst_accountstores expects when nothing usable is stored.
        QCOMPARE(VNConfigManager::getUploadMaxSize(), QStringLiteral("2097152"));
        QCOMPARE(VNConfigManager::getRtcVideoProfile(), QStringLiteral("55"));
    }

    void signingIn()
    {
        // A wrong password and an unknown account are both refused. Neither sets the latest login
        // account, and the token stays empty as init's removeUserAllInfo left it rather than
        // becoming absent.
        QVERIFY(!signIn("stu", "wrong-password"));
        QVERIFY(!signIn("nobody", "stu-password"));
        QCOMPARE(VNAccount::getLatestLoginAccount(), std::optional<QString>());
        QCOMPARE(VNAccount::getToken(), std::optional<QString>(""));

        QVERIFY(signIn("stu", "stu-password"));
        QCOMPARE(VNAccount::getLatestLoginAccount(), std::optional<QString>("stu"));
        QCOMPARE(VNAccount::getUserName(), std::optional<QString>("Student One"));
        // "0" is the student identity; theOtherEndpoints stores "1" to get the teacher paths.
        QCOMPARE(VNAccount::getUserIdentity(), std::optional<QString>("0"));
        QVERIFY(!VNAccount::getUserID().value_or("").isEmpty());
        QCOMPARE(VNAccount::getToken().value_or("").size(), 64);
    }

    // The stored user type picks the path; the reply fills the key store and the join time.
    void classAccessByIdentity()
    {
        const QString lessonId = QString::number(m_lesson.value("meeting_id").toInteger());
        // The passwords follow initTestCase's pattern of account name plus "-password".
        for (const auto &[account, role] : {std::pair{"stu", "student"}, std::pair{"tea", "teacher"}}) {
            QVERIFY(signIn(account, QString::fromLatin1(account) + "-password"));
            // Clearing the join time first makes the check below see only the time written by this
            // class access.
            VNAccount::saveUserJoinClassTime(QString());
            const auto [success, model] = joinClass(lessonId);
            QVERIFY(success);
            QVERIFY(model);
            // The returned uid must be the lesson's uid for the role that signed in.
            QCOMPARE(model->uid, uidText(m_lesson, role));
            QCOMPARE(model->channel_name, m_lesson.value("channel_name").toString());
            const VNSecretKeyManager *keys = VNSecretKeyManager::shareManager();
            QCOMPARE(keys->uid, model->uid);
            QCOMPARE(keys->channelKey, m_lesson.value("channel_key").toString());
            QCOMPARE(keys->obj, model);
            const qint64 joined = VNAccount::getUserJoinClassTime().value_or("0").toLongLong();
            QVERIFY(qAbs(joined - QDateTime::currentSecsSinceEpoch()) < 60);
        }
        // The teacher's access ran last, and it leaves the student's uid as other_uid in the key
        // store.
        QCOMPARE(VNSecretKeyManager::shareManager()->other_uid, uidText(m_lesson, "student"));

        QVERIFY(signIn("outsider", "out-password"));
        QVERIFY(!joinClass(lessonId).first);
        // The unenrolled account's refusal keeps its token, unlike the expired-session refusal in
        // signingOut.
        QVERIFY(!VNAccount::getToken().value_or("").isEmpty()); // a refusal, not a sign-out
    }

    // The report reaches the server's store; an unknown action is sent empty; the callback is never called.
    void statusLog()
    {
        QVERIFY(signIn("stu", "stu-password"));
        const QString lessonId = QString::number(m_lesson.value("meeting_id").toInteger());
        bool called = false;
        const auto callback = [&called](bool) { called = true; };
        // Two reports are sent, the second with action 0, which the comment above calls unknown;
        // only one entry is expected in the server's store, and it reads "enter".
        VNApiModel::rtcUserStatusLog(lessonId, uidText(m_lesson, "teacher"), uidText(m_lesson, "student"), 5, callback);
        VNApiModel::rtcUserStatusLog(lessonId, uidText(m_lesson, "teacher"), uidText(m_lesson, "student"), 0, callback);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.presence(m_lesson).size(), 1, 20000);
        const QJsonObject report = m_server.presence(m_lesson).first();
        QCOMPARE(report.value("action").toString(), QStringLiteral("enter"));
        QCOMPARE(report.value("target_uid").toString(), uidText(m_lesson, "teacher"));
        // The extra 100 ms lets a late second report arrive and fail the count, and gives a
        // wrongly made callback the time to fire.
        QTest::qWait(100);
        QCOMPARE(m_server.presence(m_lesson).size(), 1);
        QVERIFY(!called);
    }

    // Signing out ends the session on the server: the old token is then refused with code 2, which signs out.
    void signingOut()
    {
        QVERIFY(signIn("stu", "stu-password"));
        // This token is kept so it can be replayed after the server has ended its session.
        const QString token = VNAccount::getToken().value_or("");
        std::optional<bool> result;
        VNApiModel::logoutSystem([&result](bool success) { result = success; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QVERIFY(*result);
        QCOMPARE(VNAccount::getToken(), std::optional<QString>(""));
        QCOMPARE(VNAccount::getUserName(), std::optional<QString>(""));
        // Sign-out empties the token and the name but keeps the latest login account.
        QCOMPARE(VNAccount::getLatestLoginAccount(), std::optional<QString>("stu"));

        // The old session is restored locally, so the next call goes out with a token the server
        // has already ended; its refusal must empty the account again.
        VNAccount::saveToken(token);
        VNAccount::saveUserName("Student One");
        QVERIFY(!joinClass(QString::number(m_lesson.value("meeting_id").toInteger())).first);
        QCOMPARE(VNAccount::getToken(), std::optional<QString>(""));
        QCOMPARE(VNAccount::getUserName(), std::optional<QString>(""));
    }

    // The endpoints the reference server does not serve: path, parameters and callback values.
    void theOtherEndpoints()
    {
        // Lives until the end of this test; the host it sets is replaced by the next init.
        LoopbackServer loopback;
        VNConfigManager::shareInstance()->setApiHost(loopback.url(QString()));
        // One reply carries every field the calls below read, and each call's parser takes its own
        // fields from it. The responder captures it by reference, so assigning a new reply later
        // changes the answer for later requests.
        QByteArray reply =
            R"({"code": 0, "data": {)"
            R"( "list": [{"lesson_id": 3}], "teacher_list": [{"id": "t"}], "student_list": [],)"
            R"( "tel": [{"tel": "1"}], "video_url": "v", "survey": "s", "access_key": "a", "img": "i"}})";
        loopback.setResponder([&reply](const LoopbackServer::Request &) { return LoopbackServer::Reply{200, reply}; });
        int calls = 0;
        // ver, app and token go into every body, so they are stripped and the expected map lists
        // only each call's own parameters.
        const auto sent = [&loopback](int index) {
            const auto &request = loopback.requests().at(index);
            QJsonObject body = QJsonDocument::fromJson(request.body).object();
            for (const char *fixed : {"ver", "app", "token"})
                body.remove(QString::fromLatin1(fixed));
            return std::make_pair(QString::fromLatin1(request.target), body);
        };
        using Sent = std::pair<QString, QJsonObject>;

        // The argument picks the path: between them, the two getHomeCourseData calls must produce
        // /lesson/tcourseIndex and /lesson/scourseIndex.
        VNApiModel::getHomeCourseData("1", [&](bool ok, ModelList<VNCourseDatasModel> list) {
            QVERIFY(ok && list && list->first()->lesson_id == "3");
            ++calls;
        });
        VNApiModel::getHomeCourseData(QString(), [&](bool ok, auto) { calls += ok; });
        VNApiModel::getLessonList("7", [&](bool ok, auto teachers, auto students) {
            QVERIFY(ok && teachers->first()->ID == "t" && students->isEmpty());
            ++calls;
        });
        VNApiModel::removeLessonFiles(QString(), QJsonArray{1, 2}, [&](bool ok) { calls += ok; });
        VNApiModel::getCustomerInfo([&](bool ok, auto model) { calls += ok && model->tel->first()->tel == "1"; });
        VNApiModel::getVideoReplay("7", [&](bool ok, auto model) { calls += ok && model->video_url == "v"; });
        VNApiModel::getQuestInfo("7", [&](bool ok, auto model) { calls += ok && model->survey == "s"; });
        VNApiModel::commitQuestAnswer("7", QJsonArray{QJsonObject{{"q", 1}}}, [&](bool ok) { calls += ok; });
        VNApiModel::getTeacherAppraise("7", [&](bool ok, auto model) { calls += ok && model; });
        VNApiModel::getUploadConfigInfo("7", [&](bool ok, auto model) { calls += ok && model->access_key == "a"; });
        VNApiModel::getUploadSuccess("7", "8", "png", QString(),
                                     [&](bool ok, auto model) { calls += ok && model->img == "i"; });
        VNApiModel::getCourseListData(QJsonObject(), 1, QJsonObject(), [&](bool) { ++calls; });
        // Twelve calls are made above, yet the test expects eleven counted callbacks and eleven
        // recorded requests.
        QTRY_COMPARE_WITH_TIMEOUT(calls, 11, 20000);
        QCOMPARE(loopback.requests().size(), 11);
        // The requests go out on parallel connections: the server may read them in another order than sent.
        const auto sentFrom = [&sent](int first, int end) {
            QMap<QString, QJsonObject> paths;
            for (int index = first; index < end; ++index)
                paths.insert(sent(index).first, sent(index).second);
            return paths;
        };
        const QMap<QString, QJsonObject> expected{
            {"/lesson/tcourseIndex", {}},
            {"/lesson/scourseIndex", {}},
            {"/Attachment/getList", {{"lesson_id", "7"}}},
            {"/Attachment/move", {}}, // a null lesson drops the ids after it too
            {"/customer/index", {}},
            {"/lesson/replay", {{"lesson_id", "7"}}},
            {"/survey/squestionList", {{"lesson_id", "7"}}},
            {"/survey/submitStudent", {{"answer_json", QJsonArray{QJsonObject{{"q", 1}}}}}},
            {"/survey/teacherSurvey", {{"lesson_id", "7"}}},
            {"/Attachment/getUploadConf", {{"lesson_id", "7"}}},
            {"/Attachment/uploadSuccess", {{"lesson_id", "7"}, {"attachment_id", "8"}, {"fileext", "png"}}}};
        QCOMPARE(sentFrom(0, 11), expected);

        // A teacher's identity picks the teacher paths.
        VNAccount::saveUserIdentity("1");
        // The empty callbacks mean only the paths of these two requests are checked.
        VNApiModel::getQuestInfo("7", {});
        VNApiModel::commitQuestAnswer("7", QJsonArray(), {});
        QTRY_COMPARE(loopback.requests().size(), 13);
        // QMap keys come out sorted, hence submitTeacher before tquestionList whatever the order
        // the requests arrived in.
        QCOMPARE(sentFrom(11, 13).keys(), (QStringList{"/survey/submitTeacher", "/survey/tquestionList"}));

        // A sign-in reply without data stores nothing; a failed sign-out keeps the account.
        reply = R"({"code": 0})";
        QVERIFY(!signIn("stu", "pw"));
        QVERIFY(!VNAccount::getLatestLoginAccount());
        VNAccount::saveUserName("Kept");
        // A nonzero code makes sign-out fail, and the stored name set just above must survive it.
        reply = R"({"code": 1, "msg": "no"})";
        std::optional<bool> result;
        VNApiModel::logoutSystem([&result](bool success) { result = success; });
        QTRY_VERIFY(result.has_value());
        QVERIFY(!*result);
        QCOMPARE(VNAccount::getUserName(), std::optional<QString>("Kept"));
    }
};

// A guiless QCoreApplication is enough here, and its event loop is what the QTRY waits and the
// callbacks run on.
QTEST_GUILESS_MAIN(AccountEndpointsTest)
#include "tst_accountendpoints.moc"
