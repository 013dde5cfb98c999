// A lesson on a real network: probes on the real engine in rooms of a real Janus inside this test's namespace.
// Loss put on one sender's path shows in the quality the others report for it, a media server that dies and
// comes back takes the class with it and brings it back by itself, and the network test fails against a server
// that is not there. The music profile's Opus settings are read back from the sending encoder.
#include "JanusRooms.h"
#include "LessonStore.h"
#include "MediaRooms.h"
#include "ProbeProcess.h"
#include "SecureRandom.h"

#include <QtTest>
#include <csignal>
#include <httplib.h>
#include <memory>

namespace {

constexpr int joinTimeoutMs = 30000;
constexpr int mediaTimeoutMs = 20000;

struct Room
{
    Lesson lesson;
    QString name() const { return QString::fromStdString(lesson.channelName); }
    QString key() const { return QString::fromStdString(lesson.channelKey); }
};

bool isQualityOf(const QJsonObject &event, quint32 uid)
{
    return event.value("event").toString() == "networkQuality" && event.value("uid").toInteger() == uid;
}

} // namespace

class TestMediaNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lossOnASendersPathLowersItsQuality();
    void audioProfilesShapeTheSentAudio_data();
    void audioProfilesShapeTheSentAudio();
    void networkTestAgainstAStoppedServerIsDown();
    void networkTestEchoesMediaAndStopsWhenDisabled_data();
    void networkTestEchoesMediaAndStopsWhenDisabled();
    // Last: it kills the Janus the others share and starts one of its own.
    void classComesBackByItselfAfterJanusRestarts();

private:
    Room makeRoom();
    std::unique_ptr<ProbeProcess> startInRoom(const Room &room, quint32 uid, const QStringList &extra = {});

    std::unique_ptr<JanusRooms> rooms_;
};

void TestMediaNetwork::initTestCase()
{
    QVERIFY2(QFile::exists(ProbeProcess::binaryPath()), qPrintable("no probe at " + ProbeProcess::binaryPath()));
    QVERIFY2(!qEnvironmentVariableIsEmpty("VALDRIN_ENGINE_SERVER_URL") &&
                 !qEnvironmentVariableIsEmpty("VALDRIN_JANUS_HTTP_URL"),
             "run this test through tests/media/run-in-namespace, which starts its media server");
    rooms_ = namespaceMediaRooms();
}

Room TestMediaNetwork::makeRoom()
{
    Room room;
    std::string error;
    if (!makeLessonRoom(*rooms_, room.lesson, error))
        qWarning("room not made: %s", error.c_str());
    return room;
}

std::unique_ptr<ProbeProcess> TestMediaNetwork::startInRoom(const Room &room, quint32 uid, const QStringList &extra)
{
    auto probe = std::make_unique<ProbeProcess>(QString::number(uid));
    if (!probe->start(QStringList{"--room", room.name(), "--key", room.key(), "--uid", QString::number(uid), "--size",
                                  "320x240"} +
                      extra))
        qWarning("probe %u did not start: %s", uid, qPrintable(probe->process().errorString()));
    return probe;
}

void TestMediaNetwork::lossOnASendersPathLowersItsQuality()
{
    // Three senders, one receiver's view of each: 20 % and 5 % of the packets dropped after the payloaders,
    // and none.
    const Room room = makeRoom();
    const quint32 heavy = 501, light = 502, clean = 503;
    auto probeHeavy = startInRoom(room, heavy, {"--drop-probability", "0.2"});
    auto probeLight = startInRoom(room, light, {"--drop-probability", "0.05"});
    auto probeClean = startInRoom(room, clean);
    for (ProbeProcess *probe : {probeHeavy.get(), probeLight.get(), probeClean.get()})
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    QVERIFY2(probeClean->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", heavy), mediaTimeoutMs),
             qPrintable(probeClean->diagnostics()));

    // Levels settle after a few windows of 2 s; the conditions are what a steady loss gives here: the receiver
    // counts about half as many packets lost as the sender dropped, so 20 % reads as 4 or 5 and 5 % as 2 or 3.
    const auto settlesAt = [](ProbeProcess &receiver, quint32 uid, auto condition) {
        return receiver
            .waitFor(
                [&](const QJsonObject &event) {
                    return isQualityOf(event, uid) && condition(unsigned(event.value("rx").toInt()));
                },
                mediaTimeoutMs)
            .has_value();
    };
    QVERIFY2(settlesAt(*probeClean, heavy, [](unsigned level) { return level >= 4 && level < 6; }),
             qPrintable(probeClean->diagnostics()));
    QVERIFY2(settlesAt(*probeClean, light, [](unsigned level) { return level >= 2 && level <= 4; }),
             qPrintable(probeClean->diagnostics()));
    QVERIFY2(settlesAt(*probeHeavy, clean, [](unsigned level) { return level >= 1 && level <= 2; }),
             qPrintable(probeHeavy->diagnostics()));
    // The lossy sender learns of its own loss from the receiver reports.
    QVERIFY2(probeHeavy->waitFor(
                 [](const QJsonObject &event) { return isQualityOf(event, 0) && event.value("tx").toInt() >= 4; },
                 mediaTimeoutMs),
             qPrintable(probeHeavy->diagnostics()));
}

void TestMediaNetwork::audioProfilesShapeTheSentAudio_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<bool>("fec");
    QTest::addColumn<bool>("speechProcessing"); // echo cancellation, noise suppression, automatic gain, low cut
    QTest::newRow("the lesson's music profile") << QStringList{"--audio-profile", "4"} << 2 << 128000 << true << false;
    QTest::newRow("no profile: speech") << QStringList{} << 1 << 64000 << false << true;
}

void TestMediaNetwork::audioProfilesShapeTheSentAudio()
{
    QFETCH(QStringList, flags);
    QFETCH(int, channels);
    QFETCH(int, bitrate);
    QFETCH(bool, fec);
    QFETCH(bool, speechProcessing);
    auto probe = startInRoom(makeRoom(), 601, flags);
    QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    QVERIFY2(probe->waitFor(ProbeProcess::event("firstLocalFrame"), mediaTimeoutMs), qPrintable(probe->diagnostics()));
    std::optional<ProbeProcess::Event> format;
    // The encoder has its caps once the first samples went through.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const qsizetype mark = probe->eventCount();
            probe->send("audioformat");
            format = probe->waitFor(ProbeProcess::event("audioFormat"), 5000, mark);
            return format && format->object.value("rate").toInt() != 0;
        },
        mediaTimeoutMs));
    QCOMPARE(format->object.value("rate").toInt(), 48000);
    QCOMPARE(format->object.value("channels").toInt(), channels);
    QCOMPARE(format->object.value("bitrate").toInt(), bitrate);
    QCOMPARE(format->object.value("inbandFec").toBool(), fec);
    // Speech is processed; music is sent as played (its lesson is played over headphones).
    QCOMPARE(format->object.value("echoCancellation").toBool(), speechProcessing);
    QCOMPARE(format->object.value("noiseSuppression").toBool(), speechProcessing);
    QCOMPARE(format->object.value("gainControl").toBool(), speechProcessing);
    QCOMPARE(format->object.value("highPassFilter").toBool(), speechProcessing);
}

void TestMediaNetwork::networkTestAgainstAStoppedServerIsDown()
{
    // Nothing listens on this port of the namespace's address: the server is not running.
    auto probe = std::make_unique<ProbeProcess>("lastmile");
    QVERIFY(probe->start({"--server", "ws://" + qEnvironmentVariable("VALDRIN_MEDIA_ADDRESS") + ":9", "--room", "none",
                          "--key", "none", "--uid", "701"}));
    probe->send("lastmile 1");
    const qint64 startedAt = ProbeProcess::clock().elapsed();
    const auto down = probe->waitFor(
        [](const QJsonObject &event) {
            return event.value("event").toString() == "lastmileQuality" && event.value("quality").toInt() == 6;
        },
        joinTimeoutMs);
    QVERIFY2(down, qPrintable(probe->diagnostics()));
    // No sample says anything better meanwhile.
    QVERIFY(!probe->waitFor(
        [](const QJsonObject &event) {
            return event.value("event").toString() == "lastmileQuality" && event.value("quality").toInt() != 6;
        },
        0));
    QVERIFY2(down->receivedMs - startedAt <= 10000, "the network test took too long to fail");
}

void TestMediaNetwork::networkTestEchoesMediaAndStopsWhenDisabled_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<int>("lowest");
    QTest::addColumn<int>("highest");
    QTest::newRow("clean path: good") << QStringList{} << 1 << 2;
    // The samples come from the media itself: packets lost on the way lower them, the signalling does not.
    QTest::newRow("20 % of the sent packets lost: bad") << QStringList{"--drop-probability", "0.2"} << 4 << 5;
}

void TestMediaNetwork::networkTestEchoesMediaAndStopsWhenDisabled()
{
    QFETCH(QStringList, flags);
    QFETCH(int, lowest);
    QFETCH(int, highest);
    const auto isSample = [](const QJsonObject &event) { return event.value("event").toString() == "lastmileQuality"; };
    auto probe = startInRoom(makeRoom(), 702, flags);
    QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    probe->send("lastmile 1");
    // Once the echo comes back the samples settle at the path's level, and none said down.
    const auto settled = probe->waitFor(
        [&](const QJsonObject &event) {
            const int quality = event.value("quality").toInt();
            return isSample(event) && quality >= lowest && quality <= highest;
        },
        mediaTimeoutMs);
    QVERIFY2(settled, qPrintable(probe->diagnostics()));
    QVERIFY2(
        !probe->waitFor([&](const QJsonObject &event) { return isSample(event) && event.value("quality") == 6; }, 0),
        qPrintable(probe->diagnostics()));
    // Samples keep coming every fraction of a second while the test runs.
    QVERIFY2(probe->waitFor(isSample, 5000, probe->eventCount()), qPrintable(probe->diagnostics()));

    // Once the test is off, no sample follows: the marker's answer comes after the disabling returned.
    const qsizetype beforeDisabling = probe->eventCount();
    probe->send("lastmile 0");
    probe->send("audioformat");
    QVERIFY2(probe->waitFor(ProbeProcess::event("audioFormat"), mediaTimeoutMs, beforeDisabling),
             qPrintable(probe->diagnostics()));
    qsizetype afterMarker = beforeDisabling;
    while (probe->events().at(afterMarker).object.value("event").toString() != "audioFormat")
        ++afterMarker;
    QVERIFY2(!probe->waitFor(isSample, 1500, afterMarker + 1), qPrintable(probe->diagnostics()));
}

void TestMediaNetwork::classComesBackByItselfAfterJanusRestarts()
{
    // As the platform server does: rooms of running lessons are made again once Janus has restarted.
    rooms_->startWatch(std::chrono::milliseconds(200));
    const Room room = makeRoom();
    const quint32 a = 801, b = 802;
    auto probeA = startInRoom(room, a, {"--tone", "440"});
    auto probeB = startInRoom(room, b, {"--tone", "660"});
    for (ProbeProcess *probe : {probeA.get(), probeB.get()})
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    QVERIFY2(probeB->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", a), mediaTimeoutMs),
             qPrintable(probeB->diagnostics()));
    QVERIFY2(probeA->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", b), mediaTimeoutMs),
             qPrintable(probeA->diagnostics()));
    probeA->send("mute 1"); // local state that must survive

    const qsizetype markA = probeA->eventCount();
    const qsizetype markB = probeB->eventCount();
    const auto janusPid = static_cast<pid_t>(qEnvironmentVariableIntValue("VALDRIN_JANUS_PID"));
    QVERIFY(janusPid > 0);
    const qint64 killedAt = ProbeProcess::clock().elapsed();
    QCOMPARE(::kill(janusPid, SIGKILL), 0);
    for (ProbeProcess *probe : {probeA.get(), probeB.get()}) {
        const auto interrupted =
            probe->waitFor(ProbeProcess::event("interrupted"), mediaTimeoutMs, probe == probeA.get() ? markA : markB);
        QVERIFY2(interrupted, qPrintable(probe->diagnostics()));
        QVERIFY2(interrupted->receivedMs - killedAt <= 4000,
                 qPrintable(QStringLiteral("interrupted after %1 ms").arg(interrupted->receivedMs - killedAt)));
    }
    QVERIFY2(probeB->waitFor(ProbeProcess::eventOfUid("didOffline", a), mediaTimeoutMs, markB),
             qPrintable(probeB->diagnostics()));

    QProcess janus;
    QVERIFY(replaceNamespaceJanus(janus));

    // Nobody does anything: both join again, see each other again, and A is still muted.
    for (const auto &[probe, mark, other] : {std::tuple{probeA.get(), markA, b}, std::tuple{probeB.get(), markB, a}}) {
        QVERIFY2(probe->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", other), 30000, mark),
                 qPrintable(probe->diagnostics()));
        QVERIFY2(!probe->waitFor(ProbeProcess::event("error"), 0, mark), qPrintable(probe->diagnostics()));
    }
    const qsizetype afterB = probeB->eventCount();
    QVERIFY2(probeB->waitFor(
                 [&](const QJsonObject &event) {
                     return event.value("event").toString() == "stats" && event.value("uid").toInteger() == a &&
                            event.value("fps").toDouble() >= 10 && event.value("audioLevelDb").toDouble() <= -60;
                 },
                 mediaTimeoutMs, afterB),
             qPrintable(probeB->diagnostics()));
    for (ProbeProcess *probe : {probeA.get(), probeB.get()})
        QVERIFY(probe->quit());
    janus.terminate();
    QVERIFY(janus.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestMediaNetwork)
#include "tst_media_network.moc"
