// The lessons' media rooms, against a small stand-in of the Janus HTTP API that can "restart" (forget every
// session and room, as the real one does).
#include "JanusRooms.h"
#include "LessonServerProcess.h"
#include "LessonStore.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QtTest>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

using nlohmann::json;

namespace {

// The fake server accepts only requests carrying apiSecret, and creates rooms only when the
// request carries adminKey.
constexpr const char *apiSecret = "api-secret-1";
constexpr const char *adminKey = "admin-key-1";

// Janus's HTTP API as far as room making goes: sessions, a VideoRoom handle, "exists", "create", keep-alives.
class FakeJanus
{
public:
    // Port 0: any free one.
    explicit FakeJanus(int port = 0)
    {
        // The path is /janus, optionally followed by a session id and then a handle id; matches[2]
        // is the session id, or empty for session-less requests.
        server_.Post(R"(/janus(/(\d+))?(/(\d+))?)",
                     [this](const httplib::Request &request, httplib::Response &response) {
                         // Parsing does not throw; an unreadable body becomes a discarded value,
                         // which answer treats as not an object.
                         const json body = json::parse(request.body, nullptr, false);
                         std::unique_lock lock(mutex_);
                         // A hung media server: requests about the held room get no answer until it is let go.
                         const std::string room = body.value("body", json::object()).value("room", "");
                         if (!room.empty() && room == heldRoom_) {
                             ++heldRequests_;
                             // The wait releases mutex_, so requests about other rooms, and hold
                             // or release calls, go on while this handler thread is stuck.
                             released_.wait(lock, [this] { return heldRoom_.empty(); });
                         }
                         // The answer is computed only after any hold ends, and under the lock
                         // again, so every counter and map change is serialized.
                         response.set_content(answer(body, request.matches[2].str()).dump(), "application/json");
                     });
        // bind_to_any_port returns the chosen port; bind_to_port returns only success, so a failed
        // bind on a fixed port gives -1.
        port_ =
            port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop that comes before the loop runs is lost; the loop runs within moments.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Releasing first lets every handler waiting on released_ finish before the server stops and
    // its thread is joined.
    ~FakeJanus()
    {
        release();
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    // From now on, requests naming this room block until release; an empty name holds nothing.
    void hold(const std::string &room)
    {
        std::lock_guard lock(mutex_);
        heldRoom_ = room;
    }
    // The lock is dropped before notify_all so that woken handlers can take it at once; each
    // handler rechecks heldRoom_ in its wait predicate.
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            heldRoom_.clear();
        }
        released_.notify_all();
    }
    int heldRequests()
    {
        std::lock_guard lock(mutex_);
        return heldRequests_;
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/janus"; }
    // nextId_ is not reset, so session ids issued before the restart never match again and their
    // holders get 458.
    void restart()
    {
        std::lock_guard lock(mutex_);
        sessions_.clear();
        rooms_.clear();
    }
    // Returns a copy taken under the lock, so tests can inspect it while handler threads keep
    // changing rooms_.
    std::map<std::string, json> rooms()
    {
        std::lock_guard lock(mutex_);
        return rooms_;
    }
    // The next "exists" answers no whatever the room: as if another hand-out made it just after our check.
    void missNextExisting()
    {
        std::lock_guard lock(mutex_);
        missNextExisting_ = true;
    }
    int refusedSecrets()
    {
        std::lock_guard lock(mutex_);
        return refusedSecrets_;
    }

private:
    static json error(int code, const std::string &reason)
    {
        return {{"janus", "error"}, {"error", {{"code", code}, {"reason", reason}}}};
    }
    static json pluginData(json data)
    {
        return {{"janus", "success"}, {"plugindata", {{"plugin", "janus.plugin.videoroom"}, {"data", data}}}};
    }

    // Checks run in a fixed order: secret (counted in refusedSecrets_ on failure), then session
    // creation, then the session in the path, then the plugin request.
    json answer(const json &body, const std::string &session)
    {
        if (!body.is_object() || body.value("apisecret", "") != apiSecret) {
            ++refusedSecrets_;
            return error(403, "Unauthorized request (wrong or missing secret/token)");
        }
        const std::string kind = body.value("janus", "");
        if (kind == "create") {
            // Sessions and handles draw from one counter starting at 1000, so the first session is
            // 1001 and the first handle 1002.
            sessions_.insert(++nextId_);
            return {{"janus", "success"}, {"data", {{"id", nextId_}}}};
        }
        if (session.empty() || !sessions_.contains(std::stoull(session)))
            return error(458, "No such session");
        if (kind == "keepalive")
            return {{"janus", "ack"}};
        // Handles are not recorded, so any handle id in the path is accepted as long as the
        // session exists.
        if (kind == "attach")
            return {{"janus", "success"}, {"data", {{"id", ++nextId_}}}};
        const json request = body.value("body", json::object());
        const std::string room = request.value("room", "");
        if (request.value("request", "") == "exists") {
            const bool exists = rooms_.contains(room) && !missNextExisting_;
            // The miss is one-shot: any "exists" request clears it, whatever the room.
            missNextExisting_ = false;
            return pluginData({{"videoroom", "success"}, {"room", room}, {"exists", exists}});
        }
        if (request.value("request", "") == "create") {
            if (request.value("admin_key", "") != adminKey)
                return pluginData({{"videoroom", "event"}, {"error_code", 429}, {"error", "Unauthorized"}});
            if (rooms_.contains(room))
                return pluginData(
                    {{"videoroom", "event"}, {"error_code", 427}, {"error", "Room " + room + " already exists"}});
            // The whole request is stored, which is why the tests can read pin, secret, publishers
            // and notify_joining back from rooms().
            rooms_[room] = request;
            return pluginData({{"videoroom", "created"}, {"room", room}});
        }
        if (request.value("request", "") == "edit") {
            // Editing needs the same secret the room was created with; a missing room and a wrong
            // secret both give 433.
            if (!rooms_.contains(room) || request.value("secret", "") != rooms_[room].value("secret", ""))
                return pluginData({{"videoroom", "event"}, {"error_code", 433}, {"error", "Unauthorized"}});
            rooms_[room]["pin"] = request.value("new_pin", "");
            return pluginData({{"videoroom", "edited"}, {"room", room}});
        }
        return error(490, "unexpected");
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::string heldRoom_;
    int heldRequests_ = 0;
    std::set<std::uint64_t> sessions_;
    std::uint64_t nextId_ = 1000;
    std::map<std::string, json> rooms_;
    bool missNextExisting_ = false;
    int refusedSecrets_ = 0;
};

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The lesson started a minute ago and ends endsInSeconds from now: endsInSeconds 600 gives a
// duration of 660; -5 gives 55, a lesson that ended five seconds ago.
Lesson lesson(const std::string &name, const std::string &key, std::int64_t endsInSeconds)
{
    Lesson lesson;
    lesson.channelName = name;
    lesson.channelKey = key;
    lesson.startTime = QDateTime::currentSecsSinceEpoch() - 60;
    lesson.durationSeconds = 60 + endsInSeconds;
    return lesson;
}

} // namespace

class TestJanusRooms : public QObject
{
    Q_OBJECT

private slots:
    void roomMadeOnceWithTheLessonsPin();
    void roomLeftByAnEarlierRunGetsTheLessonsPin();
    void restartedServerGetsRunningRoomsBack();
    void watchRestoresRoomsWithoutAHandOut();
    void failuresAreReported();
    void anUnreachableServerIsLoggedOncePerChange();
    void serverHandsOutMeetingDataOnlyWithARoom();
    void aHungMediaServerHoldsUpOnlyItsRooms();
};

void TestJanusRooms::roomMadeOnceWithTheLessonsPin()
{
    FakeJanus janus;
    JanusRooms rooms({janus.url(), adminKey, apiSecret});
    std::string error;
    QVERIFY2(rooms.ensureRoom(lesson("lesson-1", "pin-1", 600), error), error.c_str());
    // The second call must find the room already there rather than create it again, which
    // createdCount confirms.
    QVERIFY2(rooms.ensureRoom(lesson("lesson-1", "pin-1", 600), error), error.c_str());
    QCOMPARE(rooms.createdCount(), 1);
    const json room = janus.rooms().at("lesson-1");
    QCOMPARE(room.value("pin", ""), "pin-1");
    QCOMPARE(room.value("publishers", 0), 3);
    QVERIFY(room.value("notify_joining", false));
    // Participants hold the pin; the room's own secret (for destroying and editing it) is not the pin.
    QVERIFY(!room.value("secret", "").empty());
    QVERIFY(room.value("secret", "") != "pin-1");
    QCOMPARE(janus.refusedSecrets(), 0);
}

void TestJanusRooms::roomLeftByAnEarlierRunGetsTheLessonsPin()
{
    // The platform server ran before with another database: Janus still holds a room of the same name with
    // another lesson's pin.
    FakeJanus janus;
    std::string error;
    // A temporary instance stands for the earlier run; the second instance can only change the pin
    // through "edit", whose secret check in the fake means both instances arrived at the same room
    // secret.
    QVERIFY(JanusRooms({janus.url(), adminKey, apiSecret}).ensureRoom(lesson("lesson-1", "old-pin", 600), error));
    JanusRooms rooms({janus.url(), adminKey, apiSecret});
    QVERIFY2(rooms.ensureRoom(lesson("lesson-1", "new-pin", 600), error), error.c_str());
    QCOMPARE(janus.rooms().at("lesson-1").value("pin", ""), "new-pin");

    // A room of that name that someone else made (another secret) is not ours to change: no meeting data.
    JanusRooms otherKey({janus.url(), "another-admin-key", apiSecret});
    QVERIFY(!otherKey.ensureRoom(lesson("lesson-1", "third-pin", 600), error));
    QCOMPARE(janus.rooms().at("lesson-1").value("pin", ""), "new-pin");

    // Two people of one lesson asking at once: the room is made between one's check and its create. That is
    // the room this lesson wants, not a media server that is unavailable.
    janus.missNextExisting();
    // With the miss, "exists" says no and "create" gets 427; ensureRoom must still succeed, both
    // for an instance that made the room and for a fresh one.
    QVERIFY2(rooms.ensureRoom(lesson("lesson-1", "new-pin", 600), error), error.c_str());
    janus.missNextExisting();
    QVERIFY2(JanusRooms({janus.url(), adminKey, apiSecret}).ensureRoom(lesson("lesson-1", "new-pin", 600), error),
             error.c_str());
    QCOMPARE(janus.rooms().at("lesson-1").value("pin", ""), "new-pin");
}

void TestJanusRooms::restartedServerGetsRunningRoomsBack()
{
    FakeJanus janus;
    JanusRooms rooms({janus.url(), adminKey, apiSecret});
    std::string error;
    QVERIFY(rooms.ensureRoom(lesson("running", "pin-r", 600), error));
    // This lesson has already ended, so it must not come back after the restart; the final size of
    // 2 checks that.
    QVERIFY(rooms.ensureRoom(lesson("ended", "pin-e", -5), error));
    QVERIFY(rooms.ensureRoom(lesson("asked", "pin-a", 600), error));
    janus.restart();
    // The next hand-out finds the session gone: its own room comes back, then the other running one.
    QVERIFY2(rooms.ensureRoom(lesson("asked", "pin-a", 600), error), error.c_str());
    QCOMPARE(janus.rooms().at("asked").value("pin", ""), "pin-a");
    // The other running room is restored in the background, hence the timed wait rather than a
    // direct check.
    QTRY_VERIFY_WITH_TIMEOUT(janus.rooms().contains("running"), 10000);
    QCOMPARE(janus.rooms().at("running").value("pin", ""), "pin-r");
    QCOMPARE(janus.rooms().size(), std::size_t(2));
}

void TestJanusRooms::watchRestoresRoomsWithoutAHandOut()
{
    FakeJanus janus;
    JanusRooms rooms({janus.url(), adminKey, apiSecret});
    std::string error;
    QVERIFY(rooms.ensureRoom(lesson("lesson-7", "pin-7", 600), error));
    // A 50 ms period lets the watch notice the restart within the wait below, with no call to
    // ensureRoom.
    rooms.startWatch(std::chrono::milliseconds(50));
    janus.restart();
    QTRY_VERIFY_WITH_TIMEOUT(janus.rooms().contains("lesson-7"), 10000);
    QCOMPARE(janus.rooms().at("lesson-7").value("pin", ""), "pin-7");
}

void TestJanusRooms::failuresAreReported()
{
    std::string error;
    {
        FakeJanus janus;
        JanusRooms wrongKey({janus.url(), "not-the-key", apiSecret});
        QVERIFY(!wrongKey.ensureRoom(lesson("lesson-1", "pin", 600), error));
        QVERIFY2(error.find("lesson-1") != std::string::npos, error.c_str());
        JanusRooms wrongSecret({janus.url(), adminKey, "not-the-secret"});
        QVERIFY(!wrongSecret.ensureRoom(lesson("lesson-1", "pin", 600), error));
        // Neither refusal may leave a room behind.
        QVERIFY(janus.rooms().empty());
    }
    // Nothing listens there any more.
    auto gone = std::make_unique<FakeJanus>();
    const std::string url = gone->url();
    gone.reset();
    JanusRooms unreachable({url, adminKey, apiSecret});
    error.clear();
    QVERIFY(!unreachable.ensureRoom(lesson("lesson-1", "pin", 600), error));
    QVERIFY2(error.find("not reachable") != std::string::npos, error.c_str());
}

void TestJanusRooms::anUnreachableServerIsLoggedOncePerChange()
{
    int port = 0;
    {
        // The probe only finds a free port and frees it again, so the server started later can
        // take that same port.
        FakeJanus probe;
        port = probe.port();
    }
    JanusRoomsOptions options{"http://127.0.0.1:" + std::to_string(port) + "/janus", adminKey, apiSecret};
    std::mutex mutex;
    std::vector<std::string> lines;
    // The callback can run on the watch thread while the test reads lines, so both sides take the
    // mutex.
    options.log = [&](const std::string &line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    };
    const auto count = [&](const std::string &part) {
        std::lock_guard lock(mutex);
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string &line) { return line.find(part) != std::string::npos; });
    };
    JanusRooms rooms(options);
    std::string error;
    // Started while the media server is down: a hand-out fails, and the watch keeps trying.
    QVERIFY(!rooms.ensureRoom(lesson("lesson-3", "pin-3", 600), error));
    rooms.startWatch(std::chrono::milliseconds(20));
    QTRY_VERIFY_WITH_TIMEOUT(rooms.watchRounds() >= 10, 10000);
    // At least ten failing rounds have passed, but the outage is logged only once.
    QCOMPARE(count("not reachable"), 1);

    FakeJanus janus(port);
    // Another process could have taken the freed port in the meantime; this catches that, rather
    // than waiting for a room that cannot appear.
    QVERIFY(janus.port() == port);
    QTRY_VERIFY_WITH_TIMEOUT(janus.rooms().contains("lesson-3"), 10000);
    const int rounds = rooms.watchRounds();
    // Ten more rounds with the server back must log the recovery exactly once and no new outage.
    QTRY_VERIFY_WITH_TIMEOUT(rooms.watchRounds() >= rounds + 10, 10000);
    QCOMPARE(count("reachable again"), 1);
    QCOMPARE(count("not reachable"), 1);
}

void TestJanusRooms::serverHandsOutMeetingDataOnlyWithARoom()
{
    auto janus = std::make_unique<FakeJanus>();
    LessonServerProcess server;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VALDRIN_JANUS_ADMIN_KEY", adminKey);
    environment.insert("VALDRIN_JANUS_API_SECRET", apiSecret);
    server.process().setProcessEnvironment(environment);
    QVERIFY2(server.start({"--janus-url", QString::fromStdString(janus->url())}), qPrintable(server.errorString()));

    // The engines' App ID is the media server's API secret.
    const QJsonObject configuration = server.postJson("init/getPCConfig", {});
    QCOMPARE(configuration["data"].toObject()["rtcAppId"].toString(), QString(apiSecret));

    const QJsonObject created = server.createLesson();
    const QString code = created["codes"].toObject()["teacher"].toString();
    const QJsonObject signedIn = server.postJson("User/loginCode", {{"code", code}})["data"].toObject();
    const QJsonObject access = {{"token", signedIn["token"]}, {"meeting_id", signedIn["meeting_id"]}};
    // Signing in alone must not make a room; only the teacher's hand-out does.
    QVERIFY(janus->rooms().empty());
    const QJsonObject meeting = server.postJson("Meeting/teacherAccess", access);
    QCOMPARE(meeting["code"].toInt(), 0);
    const std::string channel = meeting["data"].toObject()["channel_name"].toString().toStdString();
    // The room's pin is the channel key handed to the client.
    QCOMPARE(QString::fromStdString(janus->rooms().at(channel).value("pin", "")),
             meeting["data"].toObject()["channel_key"].toString());

    // Janus restarted: the next hand-out makes the room again.
    janus->restart();
    QCOMPARE(server.postJson("Meeting/teacherAccess", access)["code"].toInt(), 0);
    QVERIFY(janus->rooms().contains(channel));

    // Janus gone: no meeting data for a room that does not exist.
    janus.reset();
    const QJsonObject refused = server.postJson("Meeting/teacherAccess", access);
    // Code 1000 with no channel_key: the server hands out nothing when it cannot make the room.
    QCOMPARE(refused["code"].toInt(), 1000);
    QVERIFY(!refused["data"].toObject().contains("channel_key"));

    // A media server named without its secrets is a usage error, not a server that fails later.
    QProcess bare;
    // Only the admin key is removed; the API secret is still set, so the usage error comes from
    // the missing key alone.
    environment.remove("VALDRIN_JANUS_ADMIN_KEY");
    bare.setProcessEnvironment(environment);
    bare.start(LessonServerProcess::binaryPath(),
               {"serve", "--db", ":memory:", "--janus-url", "http://127.0.0.1:1/janus"});
    QVERIFY(bare.waitForFinished(10000));
    // Exit code 2 and the variable's name on stderr mark a usage error detected at startup.
    QCOMPARE(bare.exitCode(), 2);
    QVERIFY(bare.readAllStandardError().contains("VALDRIN_JANUS_ADMIN_KEY"));
}

void TestJanusRooms::aHungMediaServerHoldsUpOnlyItsRooms()
{
    constexpr int waitingHandOuts = 8;
    FakeJanus janus;
    LessonServerProcess server;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VALDRIN_JANUS_ADMIN_KEY", adminKey);
    environment.insert("VALDRIN_JANUS_API_SECRET", apiSecret);
    server.process().setProcessEnvironment(environment);
    // The 1500 ms deadline is what the held hand-outs below run into, well inside the clients' 20
    // s read timeout.
    QVERIFY2(server.start({"--janus-url", QString::fromStdString(janus.url()), "--media-server-deadline-ms", "1500"}),
             qPrintable(server.errorString()));
    const auto signedIn = [&](const QJsonObject &created) {
        const QString code = created["codes"].toObject()["teacher"].toString();
        const QJsonObject user = server.postJson("User/loginCode", {{"code", code}, {"lan", "en"}})["data"].toObject();
        return QJsonObject{{"token", user["token"]}, {"meeting_id", user["meeting_id"]}, {"lan", "en"}};
    };
    const QJsonObject held = server.createLesson();
    const QJsonObject other = server.createLesson();
    const QJsonObject heldAccess = signedIn(held);
    const QJsonObject otherAccess = signedIn(other);
    janus.hold(held["channel_name"].toString().toStdString());

    // Many hand-outs of the held lesson wait for its room at once...
    std::vector<std::thread> waiting;
    // Each thread writes only its own slot, so no lock is needed; a failed request leaves the slot
    // empty, which then fails the code check.
    std::vector<QJsonObject> answers(waitingHandOuts);
    for (int i = 0; i < waitingHandOuts; ++i) {
        waiting.emplace_back([&, i] {
            httplib::Client http("127.0.0.1", server.port());
            http.set_read_timeout(20, 0);
            const auto result =
                http.Post("/Meeting/teacherAccess", compactJson(heldAccess).toStdString(), "application/json");
            if (result)
                answers[i] = QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
        });
    }
    // Waiting until at least one request is actually stuck in the fake ensures the calls below run
    // while a hand-out is blocked.
    QTRY_VERIFY_WITH_TIMEOUT(janus.heldRequests() > 0, 10000);
    // ...and the rest of the API goes on: another lesson's hand-out, reports, sign-ins, the configuration.
    QCOMPARE(server.postJson("Meeting/teacherAccess", otherAccess)["code"].toInt(-1), 0);
    QJsonObject report = otherAccess;
    report["target_uid"] = QString::number(other["uids"].toObject()["teacher"].toInteger());
    report["upload_uid"] = report["target_uid"];
    report["action"] = "enter";
    QCOMPARE(server.postJson("Log/rtcLog", report)["code"].toInt(-1), 0);
    QCOMPARE(
        server.postJson("User/loginCode", {{"code", held["codes"].toObject()["student"].toString()}})["code"].toInt(-1),
        0);
    QCOMPARE(server.postJson("init/getPCConfig", {})["code"].toInt(-1), 0);

    // The held lesson's hand-outs are refused at their deadline, with words the client can show.
    for (std::thread &thread : waiting)
        thread.join();
    for (const QJsonObject &answer : answers) {
        // Every one of the waiting hand-outs must be refused at its deadline, none served and none
        // left unanswered.
        QCOMPARE(answer["code"].toInt(-1), 1000);
        QCOMPARE(answer["msg"].toString(), "The lesson's media server is not available.");
    }
    janus.release();
    // Once the hold is lifted, the same lesson's room is handed out normally.
    QCOMPARE(server.postJson("Meeting/teacherAccess", heldAccess)["code"].toInt(-1), 0);

    // SIGTERM stops the server cleanly while one of its threads waits for the hung media server.
    janus.hold(other["channel_name"].toString().toStdString());
    // Counting from the current total makes the wait below detect the new stuck request, not the
    // earlier ones.
    const int heldBefore = janus.heldRequests();
    std::thread last([&] {
        httplib::Client http("127.0.0.1", server.port());
        http.set_read_timeout(20, 0);
        http.Post("/Meeting/teacherAccess", compactJson(otherAccess).toStdString(), "application/json");
    });
    // The guard joins the thread even when a check below fails and returns early; a joinable
    // std::thread left to its destructor would end the process.
    const auto joinLast = qScopeGuard([&] { last.join(); });
    QTRY_VERIFY_WITH_TIMEOUT(janus.heldRequests() > heldBefore, 10000);
    server.process().terminate();
    QVERIFY(server.process().waitForFinished(10000));
    QCOMPARE(server.process().exitStatus(), QProcess::NormalExit);
    // Exit status and code show the server ended by its own handling of SIGTERM rather than being
    // killed.
    QCOMPARE(server.process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestJanusRooms)
#include "tst_janus_rooms.moc"
