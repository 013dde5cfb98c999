/*
 * Tests the request transport: VNRequestModel, ServerData, the managers they own and
 * logRequestPath, against local LoopbackServer instances. Outcome records what a request's success
 * and failure callbacks saw, including whether they ran on the application thread. The tests
 * check: how parameters travel for each method; that redirects are followed only to the same
 * origin; what happens with unknown methods; the kind and localized text of each failure; the
 * whole-request deadline; cancellation; empty callbacks; logging without the query or a password;
 * the offline notification; and callbacks from a transport built on another thread. The shared
 * singletons keep their settings between tests, so init() resets the timeout before each one.
 */
#include "HttpClient.h"
#include "LocalizedStrings.h"
#include "Logging.h"
#include "LoopbackServer.h"
#include "NotificationCenter.h"
#include "ServerData.h"
#include "VNRequestModel.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <thread>

namespace {

// What one request's callbacks saw.
struct Outcome
{
    // Callback counts; tests wait until calls() reaches 1, then check which side it was.
    int successes = 0;
    int failures = 0;
    QByteArray body;
    RequestError error;
    // Starts true and stays true only while every callback has run on the application's thread.
    bool onGuiThread = true;

    RequestSuccessCallback success()
    {
        // The callback captures this, so the Outcome must outlive the request it is passed to.
        return [this](const QByteArray &reply) {
            ++successes;
            body = reply;
            onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
    RequestFailureCallback failure()
    {
        return [this](const RequestError &e) {
            ++failures;
            error = e;
            onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
    int calls() const { return successes + failures; }
};

// Reports no connection, forcing the offline path.
class OfflineRequestModel : public VNRequestModel
{
public:
    bool isConnectionAvailable() override { return false; }
};

} // namespace

class RequestTransportTest : public QObject
{
    Q_OBJECT

private slots:
    // Several tests shorten the shared model's timeout, and the singleton keeps it between tests,
    // so it is reset here.
    void init() { VNRequestModel::sharedInstance()->manager()->setTimeoutInterval(HttpClient::DefaultTimeoutMs); }

    void sharedInstancesAreSingle()
    {
        // Each singleton returns the same pointer every time, but the two own separate managers,
        // so cancelling one leaves the other's requests running.
        QCOMPARE(VNRequestModel::sharedInstance(), VNRequestModel::sharedInstance());
        QCOMPARE(ServerData::sharedInstance(), ServerData::sharedInstance());
        QVERIFY(VNRequestModel::sharedInstance()->manager() != ServerData::sharedInstance()->manager());
    }

    void parametersTravelByMethod_data()
    {
        // Methods are cast from 0 to 3: POST and PUT send JSON bodies, while GET and DELETE put
        // the parameters in the query.
        QTest::addColumn<RequestMethod>("method");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("inBody");
        QTest::newRow("GET") << RequestMethod(0) << QByteArray("GET") << false;
        QTest::newRow("POST") << RequestMethod(1) << QByteArray("POST") << true;
        QTest::newRow("DELETE") << RequestMethod(2) << QByteArray("DELETE") << false;
        QTest::newRow("PUT") << RequestMethod(3) << QByteArray("PUT") << true;
    }
    void parametersTravelByMethod()
    {
        QFETCH(RequestMethod, method);
        QFETCH(QByteArray, verb);
        QFETCH(bool, inBody);
        LoopbackServer server;
        server.respondWith(200, R"({"code":0})");
        // A space, "&", "+" and a nested object test the query encoding.
        const QJsonObject parameters{{"code", "a b&c+d"}, {"meeting_id", 42}, {"nested", QJsonObject{{"k", "v"}}}};
        Outcome outcome;
        // The empty braces are the preparation callback, which is not used here.
        VNRequestModel::sharedInstance()->requestWithPath(server.url("User/loginCode"), method, parameters, {},
                                                          outcome.success(), outcome.failure());
        QTRY_COMPARE(outcome.calls(), 1);
        QCOMPARE(outcome.successes, 1);
        QCOMPARE(outcome.body, QByteArray(R"({"code":0})"));
        QVERIFY(outcome.onGuiThread);

        QCOMPARE(server.requests().size(), 1);
        const LoopbackServer::Request &request = server.requests().first();
        QCOMPARE(request.method, verb);
        if (inBody) {
            QCOMPARE(request.target, QByteArray("/User/loginCode"));
            QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
            QCOMPARE(QJsonDocument::fromJson(request.body).object(), parameters);
            QVERIFY(!request.body.contains('\n')); // compact, not pretty-printed
        } else {
            // "a b&c+d" becomes a%20b%26c%2Bd, and the nested {"k":"v"} becomes nested[k]=v
            // percent-encoded. The keys come out in QJsonObject's sorted order, and 42 has no
            // decimal part.
            QCOMPARE(request.target, QByteArray("/User/loginCode?code=a%20b%26c%2Bd&meeting_id=42&nested%5Bk%5D=v"));
            QVERIFY(request.body.isEmpty());
            // With no body there is no content type either.
            QVERIFY(!request.headers.contains("content-type"));
        }
    }

    // A request carries its token or password: a redirect is followed only to the same origin, with the body;
    // one to another origin (another port here) fails, and the other server never sees the request.
    void redirectsStayOnTheSameOrigin_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("307 to another origin") << 307 << false;
        QTest::newRow("308 to another origin") << 308 << false;
        // A 302 across origins fails just like a 307 or 308.
        QTest::newRow("302 to another origin") << 302 << false;
        QTest::newRow("307 on the same origin") << 307 << true;
    }
    void redirectsStayOnTheSameOrigin()
    {
        QFETCH(int, status);
        QFETCH(bool, sameOrigin);
        LoopbackServer other;
        other.respondWith(200, R"({"code":0})");
        LoopbackServer server;
        // The redirect target is on the same server or on the other one's port, depending on the
        // row.
        const QByteArray elsewhere = (sameOrigin ? server.url("moved") : other.url("moved")).toUtf8();
        // "/moved" answers with success; any other path answers with the row's redirect status and
        // a Location header.
        server.setResponder([&](const LoopbackServer::Request &request) {
            if (request.target == "/moved")
                return LoopbackServer::Reply{200, R"({"code":0})"};
            return LoopbackServer::Reply{.status = status, .location = elsewhere};
        });
        Outcome outcome;
        const QJsonObject parameters{{"password", "secret"}};
        VNRequestModel::sharedInstance()->requestWithPath(server.url("user/login"), RequestMethods::Post, parameters,
                                                          {}, outcome.success(), outcome.failure());
        QTRY_COMPARE(outcome.calls(), 1);
        // In every row the other server gets nothing.
        QVERIFY(other.requests().isEmpty());
        if (sameOrigin) {
            QCOMPARE(outcome.successes, 1);
            QCOMPARE(server.requests().size(), 2);
            // The followed redirect sends the same JSON body again.
            QCOMPARE(QJsonDocument::fromJson(server.requests().last().body).object(), parameters);
        } else {
            QCOMPARE(outcome.failures, 1);
            // Only the original request reached the server.
            QCOMPARE(server.requests().size(), 1);
        }
    }

    void postWithoutParametersSendsNoBody()
    {
        LoopbackServer server;
        server.respondWith(200, {});
        Outcome outcome;
        // std::nullopt means no parameters at all.
        VNRequestModel::sharedInstance()->requestWithPath(server.url("x"), RequestMethods::Post, std::nullopt, {},
                                                          outcome.success(), outcome.failure());
        QTRY_COMPARE(outcome.calls(), 1);
        // A 200 with an empty body is a success with empty bytes.
        QCOMPARE(outcome.successes, 1);
        QVERIFY(outcome.body.isEmpty());
        QVERIFY(server.requests().first().body.isEmpty());
        QVERIFY(!server.requests().first().headers.contains("content-type"));
    }

    void unknownMethodSendsNothing_data()
    {
        QTest::addColumn<RequestMethod>("method");
        QTest::addColumn<bool>("serverData");
        // 7 and -1 lie outside the four known method values.
        QTest::newRow("7, request model") << RequestMethod(7) << false;
        QTest::newRow("-1, request model") << RequestMethod(-1) << false;
        QTest::newRow("7, server data") << RequestMethod(7) << true;
        QTest::newRow("-1, server data") << RequestMethod(-1) << true;
    }
    void unknownMethodSendsNothing()
    {
        QFETCH(RequestMethod, method);
        QFETCH(bool, serverData);
        LoopbackServer server;
        server.respondWith(200, "{}");
        // Captures log lines for as long as it exists.
        LogCapture log;
        Outcome outcome;
        int prepared = 0;
        const QString url = server.url("odd");
        if (serverData)
            ServerData::sharedInstance()->requestWithPath(url, method, QJsonObject{{"a", 1}}, outcome.success(),
                                                          outcome.failure());
        else
            VNRequestModel::sharedInstance()->requestWithPath(
                url, method, QJsonObject{{"a", 1}}, [&prepared] { ++prepared; }, outcome.success(), outcome.failure());
        QCOMPARE(prepared, serverData ? 0 : 1); // the preparation runs before the method is looked at
        // The path is still logged before the request is dropped.
        QVERIFY(log.contains(QStringLiteral("Request path:") + url));

        // A request sent afterwards is the only one the server sees.
        Outcome later;
        // A valid request sent afterwards. Waiting for its answer plus 50 ms gives any request
        // from the unknown method time to show up.
        ServerData::sharedInstance()->requestWithPath(server.url("later"), RequestMethods::Get, std::nullopt,
                                                      later.success(), later.failure());
        QTRY_COMPARE(later.calls(), 1);
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().target, QByteArray("/later"));
        // The dropped request never gets a callback.
        QCOMPARE(outcome.calls(), 0);
    }

    void failuresReachFailureCallback_data()
    {
        // Status 0 keeps the server silent; -1 closes the server before the request, so nobody is
        // listening.
        QTest::addColumn<int>("status"); // 0: the server never answers; -1: nobody listens
        QTest::addColumn<QString>(
            "body"); // "cut off": the body breaks off; "large": over 1 MiB (", unsized": no length)
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("textKey"); // the description's strings-table entry
        const int httpStatus = int(RequestError::Kind::HttpStatus);
        const int network = int(RequestError::Kind::Network);
        QTest::newRow("500 with a JSON body") << 500 << "" << httpStatus << "REQUEST_ERROR_HTTP_STATUS";
        QTest::newRow("404") << 404 << "" << httpStatus << "REQUEST_ERROR_HTTP_STATUS";
        // Silence ends in a time-out; a closed port gives a network error.
        QTest::newRow("no answer") << 0 << "" << int(RequestError::Kind::TimedOut) << "REQUEST_ERROR_TIMED_OUT";
        QTest::newRow("connection refused") << -1 << "" << network << "REQUEST_ERROR_NETWORK";
        // A cut-off body and an oversized body are both network errors, but each has its own text.
        QTest::newRow("200 cut off mid-body") << 200 << "cut off" << network << "REQUEST_ERROR_INCOMPLETE";
        QTest::newRow("200 over 1 MiB") << 200 << "large" << network << "REQUEST_ERROR_TOO_LARGE";
        QTest::newRow("200 over 1 MiB, no length given")
            << 200 << "large, unsized" << network << "REQUEST_ERROR_TOO_LARGE";
    }
    void failuresReachFailureCallback()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(int, kind);
        QFETCH(QString, textKey);
        // The texts come from the strings tables, in the user's language.
        LocalizedStrings::shared().setLanguage(QStringLiteral("zh_CN"));
        // Restores English even when a comparison fails and returns early.
        auto restoreLanguage = qScopeGuard([] { LocalizedStrings::shared().setLanguage(QStringLiteral("en")); });
        // Held by pointer so the "connection refused" row can destroy it.
        auto server = std::make_unique<LoopbackServer>();
        server->setResponder([status, body](const LoopbackServer::Request &) {
            // The fourth field is set only for status 0, the row where the server never answers.
            LoopbackServer::Reply reply{status, R"({"code":0,"data":{}})", "application/json", status == 0};
            reply.cutOff = body == QLatin1String("cut off");
            reply.unsized = body == QLatin1String("large, unsized");
            if (body.startsWith(QLatin1String("large")))
                reply.body = R"({"code":0,"data":")" + QByteArray(HttpClient::MaximumReplyBytes, 'x') + R"("})";
            return reply;
        });
        // The URL is taken before any reset, so the -1 row aims at a port that is closed by the
        // time the request is sent.
        const QString url = server->url("Meeting/studentAccess");
        if (status == -1)
            server.reset(); // the port is closed again
        // A short deadline only where the deadline is what fails; a megabyte under a loaded sanitizer build may
        // take longer than that.
        VNRequestModel::sharedInstance()->manager()->setTimeoutInterval(status == 0 ? 300 : 20000);
        Outcome outcome;
        QElapsedTimer clock;
        clock.start();
        VNRequestModel::sharedInstance()->requestWithPath(url, RequestMethods::Post, QJsonObject{{"a", 1}}, {},
                                                          outcome.success(), outcome.failure());
        QTRY_COMPARE(outcome.calls(), 1);
        QCOMPARE(outcome.failures, 1);
        QVERIFY(outcome.onGuiThread);
        QCOMPARE(int(outcome.error.kind), kind);
        // The key must exist in the strings table, in the language set above.
        QVERIFY(LocalizedStrings::shared().contains(textKey));
        const QString text = localizedString(textKey);
        if (kind == int(RequestError::Kind::HttpStatus)) {
            QCOMPARE(outcome.error.httpStatus, status);
            // HTTP-status failures append the status, for example "... (500)".
            QCOMPARE(outcome.error.localizedDescription, text + QStringLiteral(" (%1)").arg(status));
        } else {
            QCOMPARE(outcome.error.localizedDescription, text);
        }
        if (status == 0) {
            // With a 300 ms deadline, the failure must come after at least 290 ms, which leaves 10
            // ms of timer slack.
            QVERIFY(clock.elapsed() >= 290);
            // The time-out reports QNetworkReply's time-out code.
            QCOMPARE(outcome.error.code, int(QNetworkReply::TimeoutError));
        }
    }

    void deadlineCoversTheWholeRequest()
    {
        // A server that keeps trickling bytes never resets the deadline.
        LoopbackServer server;
        server.setResponder([](const LoopbackServer::Request &) { return LoopbackServer::Reply{.trickle = true}; });
        // A separate ServerData instance, so its 200 ms deadline does not change the singleton's.
        ServerData transport;
        transport.manager()->setTimeoutInterval(200);
        Outcome outcome;
        transport.requestWithPath(server.url("slow"), RequestMethods::Get, std::nullopt, outcome.success(),
                                  outcome.failure());
        QTRY_COMPARE(outcome.calls(), 1);
        QCOMPARE(int(outcome.error.kind), int(RequestError::Kind::TimedOut));
        QCOMPARE(outcome.error.localizedDescription, QStringLiteral("The request timed out."));
    }

    void cancelAllCallsNoCallback()
    {
        LoopbackServer server;
        server.setResponder([](const LoopbackServer::Request &request) {
            // Only "/other" gets an answer; "/a" and "/b" stay open until they are cancelled.
            return LoopbackServer::Reply{200, "{}", "application/json", request.target != "/other"};
        });
        // A 300 ms deadline, so the 500 ms wait below goes past it.
        VNRequestModel::sharedInstance()->manager()->setTimeoutInterval(300);
        Outcome first, second, other;
        VNRequestModel::sharedInstance()->requestWithPath(server.url("a"), RequestMethods::Post, QJsonObject{}, {},
                                                          first.success(), first.failure());
        VNRequestModel::sharedInstance()->requestWithPath(server.url("b"), RequestMethods::Get, std::nullopt, {},
                                                          second.success(), second.failure());
        QTRY_COMPARE(server.requests().size(), 2);
        // Both requests are in flight before the cancel.
        QCOMPARE(VNRequestModel::sharedInstance()->manager()->runningCount(), 2);

        VNRequestModel::sharedInstance()->cancleAllHttpRequestOperations();
        // Cancelling empties the running count at once, without waiting for the event loop.
        QCOMPARE(VNRequestModel::sharedInstance()->manager()->runningCount(), 0);
        // Another transport's requests go on.
        ServerData::sharedInstance()->requestWithPath(server.url("other"), RequestMethods::Get, std::nullopt,
                                                      other.success(), other.failure());
        QTRY_COMPARE(other.successes, 1);
        QTest::qWait(500); // past the deadline: a cancelled request reports nothing, not even a time-out
        QCOMPARE(first.calls(), 0);
        QCOMPARE(second.calls(), 0);
    }

    // Empty success and failure callbacks must be skipped on both outcomes, and both requests must
    // finish and leave the running count.
    void emptyCallbacksAreSkipped()
    {
        LoopbackServer server;
        server.setResponder([](const LoopbackServer::Request &request) {
            return LoopbackServer::Reply{request.target == "/ok" ? 200 : 500, "{}"};
        });
        // The arguments are the preparation, success and failure callbacks, all empty.
        VNRequestModel::sharedInstance()->requestWithPath(server.url("ok"), RequestMethods::Post, QJsonObject{}, {}, {},
                                                          {});
        VNRequestModel::sharedInstance()->requestWithPath(server.url("bad"), RequestMethods::Post, QJsonObject{}, {},
                                                          {}, {});
        QTRY_COMPARE(server.requests().size(), 2);
        QTRY_COMPARE(VNRequestModel::sharedInstance()->manager()->runningCount(), 0);
    }

    void logLineLeavesOutTheQuery()
    {
        LoopbackServer server;
        server.respondWith(200, "{}");
        LogCapture log;
        Outcome outcome;
        const QString url = server.url("Log/rtcLog");
        VNRequestModel::sharedInstance()->requestWithPath(url + QStringLiteral("?token=secret-token"),
                                                          RequestMethods::Get, QJsonObject{{"more", "secret-too"}}, {},
                                                          outcome.success(), outcome.failure());
        QTRY_COMPARE(outcome.successes, 1);
        // For GET, the parameters are added after the query already in the URL.
        QCOMPARE(server.requests().first().target, QByteArray("/Log/rtcLog?token=secret-token&more=secret-too"));
        // The logged path is the URL without its query.
        QVERIFY(log.messages().contains(QStringLiteral("Request path:") + url));
        // Neither the token in the URL nor the parameter value appears in any log line.
        QVERIFY(!log.messages().join(u'\n').contains(QStringLiteral("secret")));
    }

    void loggedPathNeverShowsAPassword_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("logged");
        // The query and any user part are dropped from the logged path.
        QTest::newRow("no user part") << "http://127.0.0.1:8080/Log/rtcLog?t=1"
                                      << "http://127.0.0.1:8080/Log/rtcLog";
        QTest::newRow("user and password") << "http://u:pw@h/Log/rtcLog?t=1"
                                           << "http://h/Log/rtcLog";
        // Characters that end the user part when read on their own ('?', '#', '/') may stand in a password that
        // was not encoded: the address is then unreadable, and nothing before its '@' reaches the log.
        QTest::newRow("'?' in the password") << "http://u:pw?d@h/Log/rtcLog"
                                             << "http://h/Log/rtcLog";
        QTest::newRow("'#' in the password") << "http://u:pw#d@h/Log/rtcLog"
                                             << "http://h/Log/rtcLog";
        QTest::newRow("'/' in a digit password") << "http://u:12/pw@h/Log/rtcLog"
                                                 << "http://h/Log/rtcLog";
    }
    void loggedPathNeverShowsAPassword()
    {
        QFETCH(QString, url);
        QFETCH(QString, logged);
        LogCapture log;
        // Called directly, it must log exactly one line.
        logRequestPath(url);
        QCOMPARE(log.messages(), QStringList{QStringLiteral("Request path:") + logged});
    }

    void noConnectionPostsNetworkError()
    {
        LoopbackServer server;
        server.respondWith(200, "{}");
        // Stands for the observer; the subscription is tied to this object.
        QObject observer;
        int posted = 0;
        NotificationCenter::defaultCenter().addObserver(&observer, QStringLiteral("VN_NOTI_NETWORK_ERROR"),
                                                        [&posted](const Notification &) { ++posted; });
        OfflineRequestModel transport;
        Outcome outcome;
        int prepared = 0;
        transport.requestWithPath(
            server.url("x"), RequestMethods::Post, QJsonObject{}, [&prepared] { ++prepared; }, outcome.success(),
            outcome.failure());
        // The notification is posted during the call itself, before any event-loop turn.
        QCOMPARE(posted, 1);
        // The extra wait shows that nothing happens later either: no preparation, no callback and
        // no request.
        QTest::qWait(100);
        QCOMPARE(prepared, 0);
        QCOMPARE(outcome.calls(), 0);
        QVERIFY(server.requests().isEmpty());
    }

    void transportMadeOnAnotherThreadCompletesOnTheGuiThread()
    {
        LoopbackServer server;
        server.respondWith(200, "{}");
        std::unique_ptr<VNRequestModel> transport;
        // The model is built on another thread, and that thread is joined before the model is
        // used.
        std::thread([&transport] { transport = std::make_unique<VNRequestModel>(); }).join();
        Outcome outcome;
        transport->requestWithPath(server.url("x"), RequestMethods::Post, QJsonObject{}, {}, outcome.success(),
                                   outcome.failure());
        QTRY_COMPARE(outcome.successes, 1);
        // Callbacks still run on the application's thread.
        QVERIFY(outcome.onGuiThread);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(RequestTransportTest)
#include "tst_requesttransport.moc"
