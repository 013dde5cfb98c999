// The real engine against a look-alike media server that misbehaves on purpose. Whatever the server does
// after the join, the class is either mended by the engine (a participant received again, the channel
// joined again) or the user hears of it as an interrupted connection; nothing is silent, and nothing the
// engine starts on the server is left behind.

#include "EngineThread.h"
#include "FakeJanus.h"
#include "GstEngine.h"
#include "Reconnector.h"
#include "RoomRoster.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QtTest>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

constexpr quint64 Self = 7;
constexpr quint64 Teacher = 2002;
constexpr int RequestTimeoutMs = 3000;
constexpr int LostAfterMs = 2500;
constexpr int WaitMs = 20000;

struct Recorder : RtcEngineDelegate
{
    QList<int> errors;
    int interrupted = 0;
    int lost = 0;
    QList<quint64> joined;
    QList<quint64> offline;

    void didOccurError(RtcEngineKit *, int code) override { errors << code; }
    void connectionDidInterrupted(RtcEngineKit *) override { ++interrupted; }
    void connectionDidLost(RtcEngineKit *) override { ++lost; }
    void didJoinedOfUid(RtcEngineKit *, quint64 uid, int) override { joined << uid; }
    void didOfflineOfUid(RtcEngineKit *, quint64 uid, int) override { offline << uid; }
};

// One engine with test devices against the look-alike, joined as Self.
class Client
{
public:
    explicit Client(FakeJanus &server, std::function<void()> beforeServerEvent = {})
    {
        GstEngine::Options options;
        options.serverUrl = server.url();
        options.testDevices = true;
        options.videoSize = QSize(160, 90);
        options.framesPerSecond = 10;
        options.playAudio = false;
        options.requestTimeoutMs = RequestTimeoutMs;
        options.connectionLostAfterMs = LostAfterMs;
        options.beforeServerEvent = std::move(beforeServerEvent);
        engine = RtcEngineKit::makeOwned<GstEngine>(QStringLiteral("app"), options);
        engine->setDelegate(&recorder);
    }

    void join()
    {
        QCOMPARE(engine->joinChannelByToken(QStringLiteral("pin"), QStringLiteral("room"), {}, Self,
                                            [this](const QString &, quint64, int) { ++joinSuccesses; }),
                 0);
    }

    Recorder recorder;
    RtcEngineKit::Owned<GstEngine> engine;
    int joinSuccesses = 0;
};

// Holds the engine thread at the next event of the server once armed, until opened.
struct Hold
{
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool holding = false;
    bool open = false;

    void atServerEvent()
    {
        std::unique_lock lock(mutex);
        if (!std::exchange(armed, false))
            return;
        holding = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    template <typename Change> void locked(Change change)
    {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
    bool isHolding()
    {
        std::lock_guard lock(mutex);
        return holding;
    }
};

bool named(const QJsonObject &request, quint64 feed)
{
    const QJsonArray streams = request.value("body").toObject().value("streams").toArray();
    return !streams.isEmpty() && streams.at(0).toObject().value("feed").toString() == QString::number(feed);
}

int subscriptionsTo(const FakeJanus &server, quint64 feed)
{
    int count = 0;
    for (const QJsonObject &request : server.requestsOf("message", "join", "subscriber"))
        count += named(request, feed);
    return count;
}

// The mids asked for in each subscription, by feed.
QMap<quint64, QStringList> askedMids(const FakeJanus &server)
{
    QMap<quint64, QStringList> asked;
    for (const QJsonObject &request : server.requestsOf("message", "join", "subscriber")) {
        const QJsonArray streams = request.value("body").toObject().value("streams").toArray();
        const quint64 feed = streams.at(0).toObject().value("feed").toString().toULongLong();
        QStringList mids;
        for (const QJsonValue &stream : streams)
            mids << stream.toObject().value("mid").toString();
        asked.insert(feed, mids);
    }
    return asked;
}

} // namespace

class EngineServerFaultsTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (const QString missing = GstEngine::unavailableReason(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    // Joins the server refuses, or cannot complete, are the join's errors.
    void refusedJoins_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("error");
        QTest::newRow("attach never answered: a time-out, not a missing room")
            << "silentAttach" << int(RtcErrorConnectionFailed);
        QTest::newRow("a session id beyond 64 bits names no session")
            << "hugeSessionId" << int(RtcErrorConnectionFailed);
        QTest::newRow("uid in use by someone else") << "uidTaken" << int(RtcErrorUidInUse);
    }
    void refusedJoins()
    {
        QFETCH(QString, fault);
        QFETCH(int, error);
        FakeJanus server;
        server.faults.silentAttach = fault == "silentAttach";
        server.faults.sessionIdBeyond64Bits = fault == "hugeSessionId";
        Client other(server);
        if (fault == "uidTaken") {
            other.join();
            QTRY_COMPARE_WITH_TIMEOUT(other.joinSuccesses, 1, WaitMs);
        }
        Client client(server);
        client.join();
        QTRY_COMPARE_WITH_TIMEOUT(client.recorder.errors.size(), 1, WaitMs);
        QCOMPARE(client.recorder.errors.first(), error);
        QCOMPARE(client.joinSuccesses, 0);
    }

    // After the join, a fault of our own sending connection joins the channel again (reported once as an
    // interruption), and a fault of one participant's connection receives that participant again.
    void faultsAfterTheJoin_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("rejoins");
        QTest::newRow("publish never answered") << "silentPublish" << true;
        QTest::newRow("socket closed at publish") << "closeOnPublish" << true;
        QTest::newRow("unreadable answer") << "garbageAnswer" << true;
        QTest::newRow("answer refusing the audio") << "refusedAudio" << true;
        QTest::newRow("our publisher hung up") << "hangUpPublisher" << true;
        QTest::newRow("subscription never answered") << "silentSubscribe" << false;
        QTest::newRow("unreadable offer") << "garbageOffer" << false;
        QTest::newRow("a subscriber hung up") << "hangUpSubscriber" << false;
    }
    void faultsAfterTheJoin()
    {
        QFETCH(QString, fault);
        QFETCH(bool, rejoins);
        FakeJanus server;
        server.addPublisher(Teacher);
        server.faults.silentPublish = fault == "silentPublish";
        server.faults.closeOnPublish = fault == "closeOnPublish";
        if (fault == "garbageAnswer")
            server.faults.publishAnswer = QStringLiteral("v=0\r\nthis is no description\r\n");
        if (fault == "refusedAudio")
            server.faults.publishAnswer = QStringLiteral("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                                                         "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nm=audio 0 "
                                                         "UDP/TLS/RTP/SAVPF 111\r\n");
        server.faults.silentSubscribe = fault == "silentSubscribe";
        if (fault == "garbageOffer")
            server.faults.subscribeOffer = QStringLiteral("v=0\r\nm=nonsense\r\n");
        Client client(server);
        client.join();
        QTRY_COMPARE_WITH_TIMEOUT(client.joinSuccesses, 1, WaitMs);
        if (fault == "hangUpPublisher") {
            QTRY_VERIFY_WITH_TIMEOUT(!server.requestsOf("message", "publish").isEmpty(), WaitMs);
            server.hangUpPublisher(Self);
        } else if (fault == "hangUpSubscriber") {
            QTRY_VERIFY_WITH_TIMEOUT(!server.requestsOf("message", "start").isEmpty(), WaitMs);
            server.hangUpSubscriber(Teacher);
        }

        if (rejoins) {
            QTRY_VERIFY_WITH_TIMEOUT(server.requestsOf("message", "join", "publisher").size() >= 2, WaitMs);
            QCOMPARE(client.recorder.interrupted, 1);
            QVERIFY(server.requestsOf("create").size() >= 2); // a session of its own
        } else {
            // The participant is asked for again, its failed handle given back; the channel is not touched.
            QTRY_VERIFY_WITH_TIMEOUT(subscriptionsTo(server, Teacher) >= 2, WaitMs);
            QVERIFY(!server.requestsOf("detach").isEmpty());
            QCOMPARE(client.recorder.interrupted, 0);
            QCOMPARE(server.requestsOf("create").size(), 1);
        }
        QVERIFY2(client.recorder.errors.isEmpty(), "a failure after the join is no join error");
    }

    // An end that runs out of time while the engine thread is still taking an event of the server (a loaded
    // machine) leaves the engine to that thread instead of freeing it under it: the thread takes the event,
    // still ends the session on the server, and then ends; nothing of it reaches the delegate any more.
    void anEndPastItsTimeLeavesTheEngineToItsThread()
    {
        FakeJanus server;
        const auto hold = std::make_shared<Hold>();
        Client client(server, [hold] { hold->atServerEvent(); });
        auto letGo = qScopeGuard([&] { hold->locked([&] { hold->open = true; }); });
        client.join();
        QTRY_COMPARE_WITH_TIMEOUT(client.joinSuccesses, 1, WaitMs);
        hold->locked([&] { hold->armed = true; });
        server.addPublisher(Teacher);
        QTRY_VERIFY_WITH_TIMEOUT(hold->isHolding(), WaitMs);

        client.engine.reset(); // gives up on the thread after its time
        hold->locked([&] { hold->open = true; });
        QVERIFY(EngineThread::waitForThreadsLeftBehind(WaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(server.openSessions(), 0, WaitMs);
        QTest::qWait(200);
        QCOMPARE(client.recorder.joined, QList<quint64>());
    }

    // A server that drops every join at once: the rejoins wait longer and longer, the outage is one
    // interruption, and it is reported as lost after a while, when the attempts still go on.
    void rejoinsThatFailAtOnceBackOff()
    {
        FakeJanus server;
        server.faults.closeOnPublish = true;
        QList<qint64> sessionsAtMs;
        QElapsedTimer clock;
        clock.start();
        connect(&server, &FakeJanus::requestReceived, this, [&](const QJsonObject &request) {
            if (request.value("janus") == "create")
                sessionsAtMs << clock.elapsed();
        });
        Client client(server);
        client.join();
        QTRY_VERIFY_WITH_TIMEOUT(client.recorder.lost == 1, WaitMs);
        const int sessionsWhenLost = int(sessionsAtMs.size());
        QTRY_VERIFY_WITH_TIMEOUT(sessionsAtMs.size() >= std::max(6, sessionsWhenLost + 1), WaitMs * 2);
        QCOMPARE(client.recorder.interrupted, 1);
        QCOMPARE(client.recorder.lost, 1);
        QCOMPARE(client.joinSuccesses, 1);
        // Each rejoin waited at least its delay (the first session is the join itself).
        for (int rejoin = 1; rejoin < sessionsAtMs.size(); ++rejoin) {
            const qint64 waitedMs = sessionsAtMs[rejoin] - sessionsAtMs[rejoin - 1];
            QVERIFY2(waitedMs >= Reconnector::delayMs(rejoin - 1),
                     qPrintable(QStringLiteral("rejoin %1 came %2 ms after the one before").arg(rejoin).arg(waitedMs)));
        }
    }

    // A server that stops again after our media was back through it is a new interruption, told as such and
    // tried again from the shortest delay, not the tail of the last one.
    void aBreakAfterTheMediaWasBackIsANewInterruption()
    {
        FakeJanus server;
        Client client(server);
        client.join();
        QTRY_COMPARE_WITH_TIMEOUT(client.joinSuccesses, 1, WaitMs);
        for (int outage = 1; outage <= 2; ++outage) {
            QTRY_VERIFY_WITH_TIMEOUT(server.requestsOf("message", "publish").size() == outage, WaitMs);
            server.publisherMediaUp(Self);
            server.closeClients();
            QTRY_COMPARE_WITH_TIMEOUT(client.recorder.interrupted, outage, WaitMs);
        }
    }

    // A leave while the server is still joining us: the server is left with nobody of ours, so the same uid
    // joins again at once.
    void leaveDuringTheJoinLeavesNobodyBehind()
    {
        FakeJanus server;
        server.faults.publisherJoinDelayMs = 600;
        Client client(server);
        client.join();
        QTRY_VERIFY_WITH_TIMEOUT(!server.requestsOf("message", "join", "publisher").isEmpty(), WaitMs);
        client.engine->leaveChannel(nullptr);
        QTest::qWait(server.faults.publisherJoinDelayMs); // the server's join has gone through by now
        QTRY_COMPARE_WITH_TIMEOUT(server.openSessions(), 0, WaitMs);
        QCOMPARE(server.participants(), QList<quint64>());

        server.faults.publisherJoinDelayMs = 0;
        client.join();
        QTRY_COMPARE_WITH_TIMEOUT(client.joinSuccesses + int(client.recorder.errors.size()), 1, WaitMs);
        QCOMPARE(client.recorder.errors, QList<int>());
        QCOMPARE(server.participants(), QList<quint64>{Self});
        client.engine->leaveChannel(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(server.participants(), QList<quint64>(), WaitMs);
    }

    // A participant that leaves while our handle for it is still being made: the handle is given back. Should
    // it come back meanwhile, it is received once, on the handle made for its return.
    void handleOfAParticipantGoneMeanwhileIsDetached_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("gone") << false;
        QTest::newRow("gone and back") << true;
    }
    void handleOfAParticipantGoneMeanwhileIsDetached()
    {
        QFETCH(bool, comesBack);
        FakeJanus server;
        server.faults.laterAttachDelayMs = 1500;
        Client client(server);
        client.join();
        QTRY_COMPARE_WITH_TIMEOUT(client.joinSuccesses, 1, WaitMs);
        QCOMPARE(server.attachedHandles(), 1);
        const qsizetype attaches = server.requestsOf("attach").size();
        server.addPublisher(Teacher);
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsOf("attach").size(), attaches + 1, WaitMs);
        server.removePublisher(Teacher);
        if (comesBack) {
            server.addPublisher(Teacher);
            QTRY_COMPARE_WITH_TIMEOUT(server.requestsOf("attach").size(), attaches + 2, WaitMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!server.requestsOf("detach").isEmpty(), WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(subscriptionsTo(server, Teacher), comesBack ? 1 : 0, WaitMs);
        // Ours, and the one receiving Teacher when it came back.
        QTRY_COMPARE_WITH_TIMEOUT(server.attachedHandles(), comesBack ? 2 : 1, WaitMs);
        QTest::qWait(300);
        QCOMPARE(subscriptionsTo(server, Teacher), comesBack ? 1 : 0);
    }

    // Only what can be decoded is asked for: a participant keeps its sound when its video cannot be had,
    // and one with nothing we can play is not received at all.
    void subscriptionsAskOnlyForWhatWeDecode()
    {
        FakeJanus server;
        server.addPublisher(2002, FakeJanus::voiceAndCamera(QStringLiteral("av1")));
        server.addPublisher(2003, FakeJanus::voiceAndCamera(QStringLiteral("h264")));
        server.addPublisher(2004, {{QStringLiteral("video"), QStringLiteral("0"), QStringLiteral("h265")}});
        server.addPublisher(2005, FakeJanus::voiceAndCamera(QStringLiteral("vp9")));
        Client client(server);
        client.join();
        QTRY_COMPARE_WITH_TIMEOUT(askedMids(server).size(), 3, WaitMs);
        QCOMPARE(askedMids(server).value(2002), QStringList{"0"});
        QCOMPARE(askedMids(server).value(2003), (QStringList{"0", "1"}));
        QCOMPARE(askedMids(server).value(2005), (QStringList{"0", "1"}));
        QTRY_COMPARE_WITH_TIMEOUT(client.recorder.joined.size(), 4, WaitMs); // all of them are in the class
        QTest::qWait(300);
        QVERIFY(!askedMids(server).contains(2004));
        QCOMPARE(client.recorder.interrupted, 0);
    }

    // A server listing a crowd: the lesson's roles are received, and without roles only a few.
    void aCrowdOfPublishersIsNotAllReceived_data()
    {
        QTest::addColumn<QList<quint64>>("allowlist");
        QTest::addColumn<int>("received");
        QTest::newRow("the lesson's roles") << QList<quint64>{Self, 2005, 2150} << 2;
        QTest::newRow("no roles: a few") << QList<quint64>{} << RoomRoster::MaxSubscriptions;
    }
    void aCrowdOfPublishersIsNotAllReceived()
    {
        QFETCH(QList<quint64>, allowlist);
        QFETCH(int, received);
        FakeJanus server;
        QList<quint64> crowd;
        for (quint64 uid = 2001; uid <= 2200; ++uid)
            crowd << uid;
        server.addPublishers(crowd);
        Client client(server);
        client.engine->setSubscribeAllowlist(allowlist);
        client.join();
        QTRY_COMPARE_WITH_TIMEOUT(int(askedMids(server).size()), received, WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(client.recorder.joined.size(), crowd.size(), WaitMs);
        QTest::qWait(300);
        QCOMPARE(int(askedMids(server).size()), received);
        if (!allowlist.isEmpty())
            QCOMPARE(askedMids(server).keys(), (QList<quint64>{2005, 2150}));
    }
};

QTEST_MAIN(EngineServerFaultsTest)
#include "tst_engineserverfaults.moc"
