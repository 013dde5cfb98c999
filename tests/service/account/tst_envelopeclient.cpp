/*
 * Tests the shared envelope HTTP client against a local loopback server. Each test points the
 * client at a fresh server and sends requests through send, sendSynchronously or a direct call. It
 * then checks three things: what the success and failure callbacks received, the JSON bodies the
 * server recorded, and what VNAccount holds afterwards. Outcome collects one request's callback
 * results. The lambdas from recordInto hold it by shared_ptr, so it stays alive however late they
 * fire. init resets the shared client and the stored account fields before every test, because the
 * client instance and the stored values persist across tests. Replies are awaited with QTRY_
 * macros or event-spinning waits so the server on this thread can answer.
 */
#include "LoopbackServer.h"
#include "UserDefaults.h"
#include "VNAccount.h"
#include "VNHttpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>
#include <QThread>

namespace {

// Callback counts and the last payloads of one request; the model is null unless success delivered
// one, and error stays empty unless failure passed one.
struct Outcome
{
    int successes = 0;
    int failures = 0;
    std::shared_ptr<VNClassDataModel> model;
    std::optional<RequestError> error;
    // Summing both counts lets a test require exactly one callback, whichever kind it was.
    int calls() const { return successes + failures; }
};

// The two callbacks of a request, recording into the outcome.
std::pair<EnvelopeSuccessCallback<VNClassDataModel>, EnvelopeFailureCallback>
recordInto(const std::shared_ptr<Outcome> &outcome)
{
    // Both lambdas capture the shared_ptr by value, so recording into the outcome never depends on
    // the caller's frame still existing.
    return {[outcome](std::shared_ptr<VNClassDataModel> model) {
                ++outcome->successes;
                outcome->model = std::move(model);
            },
            [outcome](const std::optional<RequestError> &error) {
                ++outcome->failures;
                outcome->error = error;
            }};
}

// A body that is not a JSON object reads as an empty QJsonObject, so a comparison against expected
// fields then fails rather than crashing.
QJsonObject bodyOf(const LoopbackServer::Request &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

class EnvelopeClientTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    // The process-wide instance, not owned here; requests and timeout settings left by one test
    // would carry into the next, which is why init resets them.
    VNHttpClient *m_client = VNHttpClient::sharedInstance();

    // Sends one request to the path and records what the callbacks got.
    std::shared_ptr<Outcome> send(const QString &path, const RequestParameters &parameters = std::nullopt)
    {
        auto outcome = std::make_shared<Outcome>();
        auto [success, failure] = recordInto(outcome);
        // The outcome is returned at once; callers wait on it with QTRY_ because the reply arrives
        // later on this thread's event loop.
        m_client->initWithUrl<VNClassDataModel>(m_server->url(path), parameters, RequestMethods::Post, true,
                                                std::move(success), std::move(failure));
        return outcome;
    }

    // Runs the synchronous request on a worker thread while this thread serves the loopback server.
    std::pair<std::shared_ptr<Outcome>, qint64> sendSynchronously(const QString &path)
    {
        auto outcome = std::make_shared<Outcome>();
        const QString url = m_server->url(path);
        // Starts at -1 until the worker records the time; it is captured by reference, which stays
        // valid because this function does not return before the worker has finished.
        std::atomic<qint64> elapsedMs{-1};
        QThread *worker = QThread::create([this, outcome, url, &elapsedMs] {
            QElapsedTimer timer;
            timer.start();
            auto [success, failure] = recordInto(outcome);
            m_client->synRequestWithUrl<VNClassDataModel>(url, false, std::move(success), std::move(failure));
            elapsedMs = timer.elapsed();
        });
        worker->start();
        // qWaitFor keeps processing this thread's events, so the loopback server can accept and
        // answer; a plain worker->wait() would block the server and the request would never
        // complete.
        const bool ended = QTest::qWaitFor([worker] { return worker->isFinished(); }, 30000);
        // After 30 s the run is aborted, since a still-running QThread cannot be deleted.
        if (!ended)
            qFatal("the synchronous request never returned");
        delete worker;
        return {outcome, elapsedMs.load()};
    }

private slots:
    // The expected bodies below show this version sent as "ver".
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("3.1.0")); }

    void init()
    {
        m_server = std::make_unique<LoopbackServer>();
        // Drops requests an earlier test left pending, such as hanging ones, so none of their
        // callbacks fire into this test.
        m_client->cancleAllHttpRequestOperations();
        // Restores the default after aSilentServerFailsAfterTheTimeOut lowers it to 300 ms.
        m_client->setSynchronousTimeoutMs(VNHttpClient::SynchronousTimeoutMs);
        // Empty values here make requests send "token" as an empty string, as the expected bodies
        // show.
        VNAccount::saveToken(QString());
        VNAccount::saveUserName(QString());
        VNAccount::saveUserJoinClassTime(QString());
    }

    // The expected bodies show the fixed fields: "ver" comes from the application version and
    // "app" is always "cn_s". The stored token is sent, and a stored "<null>" goes out as "". The
    // caller's own "app" and "token" are overwritten, while its other keys, such as lesson_id, are
    // kept.
    void everyRequestCarriesTheFixedParameters()
    {
        m_server->respondWith(200, R"({"code": 0})");
        send("a");
        VNAccount::saveToken("<null>");
        send("b", QJsonObject{{"app", "mine"}, {"lesson_id", "9"}, {"token", "forged"}});
        VNAccount::saveToken("tok");
        send("c");
        // The indexes below assume the three requests reach the server in the order they were
        // sent.
        QTRY_COMPARE(m_server->requests().size(), 3);
        QCOMPARE(bodyOf(m_server->requests().at(0)), QJsonObject({{"ver", "3.1.0"}, {"app", "cn_s"}, {"token", ""}}));
        QCOMPARE(bodyOf(m_server->requests().at(1)),
                 QJsonObject({{"ver", "3.1.0"}, {"app", "cn_s"}, {"token", ""}, {"lesson_id", "9"}}));
        QCOMPARE(bodyOf(m_server->requests().at(2)).value("token").toString(), QStringLiteral("tok"));
    }

    // Each row gives a reply status and body, and then the expected results: whether success
    // fired, whether a model was built, and the token and user name stored afterwards.
    void repliesByTheirCode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<bool>("withModel");
        QTest::addColumn<QString>("tokenAfter");
        QTest::addColumn<QString>("nameAfter");

        QTest::newRow("0 with data") << 200 << QByteArray(R"({"code": 0, "data": {"uid": 4}, "time": "1"})") << true
                                     << true << "old"
                                     << "Ann";
        // A reply without "code" is treated as code 0.
        QTest::newRow("no code") << 200 << QByteArray(R"({"data": {}})") << true << true << "old"
                                 << "Ann";
        QTest::newRow("0, data null") << 200 << QByteArray(R"({"code": 0, "data": null})") << true << false << "old"
                                      << "Ann";
        // The text "0" counts as code 0, but "data" that is a list gives no model.
        QTest::newRow("0, data a list") << 200 << QByteArray(R"({"code": "0", "data": [1]})") << true << false << "old"
                                        << "Ann";
        QTest::newRow("3 as text") << 200 << QByteArray(R"({"code": "3", "msg": "no"})") << false << false << "old"
                                   << "Ann";
        // A non-zero code other than 2 still stores a fresh token, even though the request fails.
        QTest::newRow("other code renews the token")
            << 200 << QByteArray(R"({"code": 7, "msg": 5, "token": "new"})") << false << false << "new"
            << "Ann";
        QTest::newRow("code not a number")
            << 200 << QByteArray(R"({"code": "ok", "data": {}})") << false << false << "old"
            << "Ann";
        QTest::newRow("empty and <null> tokens change nothing")
            << 200 << QByteArray(R"({"code": 0, "token": "<null>"})") << true << false << "old"
            << "Ann";
        // Code 2 stores "new" first and then clears both token and user name, leaving "" for each.
        QTest::newRow("2 signs out after storing the token")
            << 200 << QByteArray(R"({"code": 2, "token": "new"})") << false << false << ""
            << "";
        QTest::newRow("unreadable") << 200 << QByteArray("<html>oops</html>") << false << false << "old"
                                    << "Ann";
        QTest::newRow("bare number") << 200 << QByteArray("0") << false << false << "old"
                                     << "Ann";
        // With HTTP 500 the envelope is not consulted at all, so code 0 does not make it a
        // success.
        QTest::newRow("HTTP error with an envelope") << 500 << QByteArray(R"({"code": 0})") << false << false << "old"
                                                     << "Ann";
    }
    void repliesByTheirCode()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, succeeded);
        QFETCH(bool, withModel);
        QFETCH(QString, tokenAfter);
        QFETCH(QString, nameAfter);
        // Known starting values make any change by a reply visible.
        VNAccount::saveToken("old");
        VNAccount::saveUserName("Ann");
        m_server->respondWith(status, body);

        const auto outcome = send("x");
        QTRY_COMPARE(outcome->calls(), 1);
        QCOMPARE(outcome->successes, succeeded ? 1 : 0);
        QCOMPARE(outcome->model != nullptr, withModel);
        // Only a failed transfer carries an error; refusals and unreadable replies carry none.
        QCOMPARE(outcome->error.has_value(), status != 200);
        QCOMPARE(VNAccount::getToken(), std::optional<QString>(tokenAfter));
        QCOMPARE(VNAccount::getUserName(), std::optional<QString>(nameAfter));
        // The pause catches a second, late callback for the same request.
        QTest::qWait(50);
        QCOMPARE(outcome->calls(), 1);
    }

    // The same reply stores no join time when the model type is VNLoginDataModel. For a
    // VNClassDataModel request, it stores the numeric "time" as the text "1700000000".
    void onlyClassAccessRepliesStoreTheJoinTime()
    {
        m_server->respondWith(200, R"({"code": 0, "time": 1700000000, "data": {}})");
        bool other = false;
        m_client->initWithUrl<VNLoginDataModel>(m_server->url("login"), std::nullopt, RequestMethods::Post, false,
                                                [&other](std::shared_ptr<VNLoginDataModel>) { other = true; }, {});
        QTRY_VERIFY(other);
        QVERIFY(!VNAccount::getUserJoinClassTime());
        const auto outcome = send("access");
        QTRY_COMPARE(outcome->successes, 1);
        QCOMPARE(VNAccount::getUserJoinClassTime(), std::optional<QString>("1700000000"));
    }

    // A forced sign-out aborts this client's requests, not those of the classroom's transport.
    void aForcedSignOutCancelsOnlyThisClientsRequests()
    {
        // Only /signout answers, with code 2; every other path hangs, so the two earlier requests
        // stay running.
        m_server->setResponder([](const LoopbackServer::Request &request) {
            if (request.target == "/signout")
                return LoopbackServer::Reply{200, R"({"code": 2})"};
            LoopbackServer::Reply hang;
            hang.hang = true;
            return hang;
        });
        const auto pending = send("slow");
        int classroomCalls = 0;
        // A separate shared transport with its own manager, used to show that sign-out leaves it
        // alone.
        VNRequestModel::sharedInstance()->requestWithPath(
            m_server->url("classroom"), RequestMethods::Post, QJsonObject(), {},
            [&classroomCalls](const QByteArray &) { ++classroomCalls; },
            [&classroomCalls](const RequestError &) { ++classroomCalls; });
        // Sign-out is sent only after both hanging requests have reached the server, so there is
        // something for it to cancel.
        QTRY_COMPARE(m_server->requests().size(), 2);

        const auto signOut = send("signout");
        QTRY_COMPARE(signOut->failures, 1);
        // The sign-out request's own failure callback still ran, yet this client's manager ends
        // with nothing running while the classroom manager keeps its one request.
        QCOMPARE(m_client->transport().manager()->runningCount(), 0);
        QCOMPARE(VNRequestModel::sharedInstance()->manager()->runningCount(), 1);
        QTest::qWait(50);
        // Cancelled requests invoke neither callback.
        QCOMPARE(pending->calls(), 0);
        QCOMPARE(classroomCalls, 0);
        // init only cancels m_client's requests, so the hanging classroom request is cancelled
        // here.
        VNRequestModel::sharedInstance()->cancleAllHttpRequestOperations();
    }

    // The one-shot success message belongs to the request it was set after, not to whichever reply comes first.
    void theSuccessMessageBelongsToItsRequest()
    {
        // Replies are "saved" by default: /numeric sends a number as msg, /refused sends code 1,
        // and /slow never answers.
        m_server->setResponder([](const LoopbackServer::Request &request) {
            LoopbackServer::Reply reply{200, R"({"code": 0, "msg": "saved"})"};
            if (request.target == "/numeric")
                reply.body = R"({"code": 0, "msg": 12})";
            else if (request.target == "/refused")
                reply.body = R"({"code": 1, "msg": "no"})";
            reply.hang = request.target == "/slow";
            return reply;
        });
        QStringList messages;
        const auto record = [&messages](const QString &message) { messages << message; };

        const auto slow = send("slow");
        // Set after "slow" was sent, so the message waits for that reply and the quick request
        // must not consume it.
        m_client->setBlockSuccessMsg(record);
        const auto other = send("quick");
        QTRY_COMPARE(other->successes, 1);
        QTest::qWait(20);
        QVERIFY(messages.isEmpty());
        // Cancelling "slow" discards its pending message as well, so the later sections start with
        // none set.
        m_client->cancleAllHttpRequestOperations();

        const auto own = send("quick");
        // Set after "own", so own's reply delivers "saved"; the following "again" shows it fires
        // only once.
        m_client->setBlockSuccessMsg(record);
        QTRY_COMPARE(own->successes, 1);
        QCOMPARE(messages, QStringList{"saved"});
        const auto again = send("quick");
        QTRY_COMPARE(again->successes, 1);
        QCOMPARE(messages.size(), 1);

        const auto refused = send("refused");
        // A refused reply consumes the message without recording anything.
        m_client->setBlockSuccessMsg(record);
        QTRY_COMPARE(refused->failures, 1);
        const auto numeric = send("numeric");
        m_client->setBlockSuccessMsg(record);
        QTRY_COMPARE(numeric->successes, 1);
        // A numeric msg is not passed through; the fixed fallback text is recorded instead.
        QCOMPARE(messages, (QStringList{"saved", QStringLiteral("未知错误")}));
    }

    // A message set from a finished request's callback, before the next request is sent, belongs to that next
    // request: the finished one has had its reply.
    void aMessageSetInACallbackBelongsToTheNextRequest()
    {
        m_server->respondWith(200, R"({"code": 0, "msg": "saved"})");
        QStringList messages;
        std::shared_ptr<Outcome> next;
        m_client->initWithUrl<VNClassDataModel>(m_server->url("first"), std::nullopt, RequestMethods::Post, true,
                                                [&](std::shared_ptr<VNClassDataModel>) {
                                                    // The first request has already had its reply, so
                                                    // this message attaches to "second", sent right
                                                    // after.
                                                    m_client->setBlockSuccessMsg(
                                                        [&messages](const QString &message) { messages << message; });
                                                    next = send("second");
                                                },
                                                {});
        // next is assigned inside the callback, so it is checked for null before reading it.
        QTRY_VERIFY(next && next->successes == 1);
        QCOMPARE(messages, QStringList{"saved"});
    }

    // The log request merges the same fixed fields with the caller's, and needs no usable reply
    // and no callbacks.
    void theLogRequestSendsTheFixedParameters()
    {
        m_server->respondWith(500, "not even an envelope");
        m_client->initWithUrlForLog(m_server->url("log"), QJsonObject{{"action", "enter"}}, RequestMethods::Post);
        QTRY_COMPARE(m_server->requests().size(), 1);
        QCOMPARE(bodyOf(m_server->requests().first()),
                 QJsonObject({{"ver", "3.1.0"}, {"app", "cn_s"}, {"token", ""}, {"action", "enter"}}));
    }

    // Only "data" is read, and only from a readable reply of status 200-299.
    void theSynchronousRequest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<bool>("withModel");
        // Code 5 still succeeds, because the synchronous path reads only "data".
        QTest::newRow("data") << 200 << QByteArray(R"({"code": 5, "data": {"uid": 1}})") << true << true;
        QTest::newRow("no data") << 200 << QByteArray(R"({"code": 0})") << true << false;
        QTest::newRow("unreadable") << 200 << QByteArray("hello") << false << false;
        QTest::newRow("HTTP 500 page") << 500 << QByteArray("<html>Internal Server Error</html>") << false << false;
    }
    // No request parameters are passed, so the body must hold exactly the fixed fields.
    void theSynchronousRequest()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, succeeded);
        QFETCH(bool, withModel);
        m_server->respondWith(status, body);
        const auto [outcome, elapsedMs] = sendSynchronously("config");
        Q_UNUSED(elapsedMs)
        QCOMPARE(outcome->calls(), 1);
        QCOMPARE(outcome->successes, succeeded ? 1 : 0);
        QCOMPARE(outcome->model != nullptr, withModel);
        // Unlike the asynchronous path, failures here never carry an error, even for HTTP 500.
        QVERIFY(!outcome->error);
        QCOMPARE(bodyOf(m_server->requests().first()), QJsonObject({{"ver", "3.1.0"}, {"app", "cn_s"}, {"token", ""}}));
    }

    // A server that never answers fails the request after its time-out; the caller is never held for ever.
    void aSilentServerFailsAfterTheTimeOut()
    {
        m_server->setResponder([](const LoopbackServer::Request &) {
            LoopbackServer::Reply hang;
            hang.hang = true;
            return hang;
        });
        // With a 300 ms timeout the lower bound of 250 allows for timer coarseness; the upper
        // bound adds the client's wait margin plus 5 s of slack.
        m_client->setSynchronousTimeoutMs(300);
        const auto [outcome, elapsedMs] = sendSynchronously("config");
        QCOMPARE(outcome->failures, 1);
        QCOMPARE(outcome->successes, 0);
        QVERIFY2(elapsedMs >= 250, qPrintable(QString::number(elapsedMs)));
        QVERIFY2(elapsedMs < 300 + VNHttpClient::SynchronousWaitMarginMs + 5000,
                 qPrintable(QString::number(elapsedMs)));
    }

    // The stored token belongs to the GUI thread, which may renew it while a worker's synchronous request starts:
    // the request reads it there (a read on the worker races with the write; the thread sanitizer shows it).
    void theSynchronousRequestReadsTheTokenOnTheGuiThread()
    {
        m_server->respondWith(200, R"({"data": {}})");
        const QString url = m_server->url("config");
        // Ten sequential synchronous requests on a worker while this thread keeps rewriting the
        // token.
        constexpr int Requests = 10;
        std::atomic<int> answered{0};
        QThread *worker = QThread::create([this, url, &answered] {
            for (int i = 0; i < Requests; ++i)
                m_client->synRequestWithUrl<VNClassDataModel>(
                    url, false, [&answered](std::shared_ptr<VNClassDataModel>) { ++answered; }, {});
        });
        worker->start();
        QDeadlineTimer deadline(60000);
        for (int round = 0; !worker->isFinished(); ++round) {
            if (deadline.hasExpired())
                qFatal("the synchronous requests never returned");
            // The first write happens before any event processing, and the request reads the token
            // on this thread during processEvents; so no body can carry the empty token left by
            // init, and every one starts with "token-".
            VNAccount::saveToken(QStringLiteral("token-%1").arg(round));
            // Each round processes events for at most 5 ms, which is where the worker's requests
            // are read and their replies delivered.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        worker->wait();
        delete worker;
        QCOMPARE(answered.load(), Requests);
        QCOMPARE(m_server->requests().size(), Requests);
        for (const auto &request : m_server->requests())
            QVERIFY(bodyOf(request).value("token").toString().startsWith("token-"));
    }

    // On the GUI thread the wait could never end (the reply completes there): it fails at once, sending nothing.
    void theSynchronousRequestRefusesTheGuiThread()
    {
        m_server->respondWith(200, R"({"data": {}})");
        int failures = 0;
        // Called on the GUI thread: the failure must already have fired when the call returns,
        // which is why it is checked without waiting.
        m_client->synRequestWithUrl<VNClassDataModel>(
            m_server->url("config"), false, [](std::shared_ptr<VNClassDataModel>) { QFAIL("no success expected"); },
            [&failures](const std::optional<RequestError> &) { ++failures; });
        QCOMPARE(failures, 1);
        QTest::qWait(50);
        QVERIFY(m_server->requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(EnvelopeClientTest)
#include "tst_envelopeclient.moc"
