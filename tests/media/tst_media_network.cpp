// A lesson on a real network: probes on the real engine in rooms of a real Janus inside this test's namespace.
// Loss on one participant's path is given to that participant, loss on our own way in is ours and no sender's,
// heavy loss still shows the sender, lost video is sent again on its way to the server and on its way from it, a
// remote that stops is only that remote down while a path that breaks is our own connection, a media server that
// dies and comes back takes the class with it and brings it back by itself, and the network test fails against a
// server that is not there. The profiles' Opus settings are read back from the sending encoder.
#include "JanusRooms.h"
#include "LessonStore.h"
#include "MediaRooms.h"
#include "ProbeProcess.h"
#include "SecureRandom.h"

#include <QJsonDocument>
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

unsigned worseOf(const QJsonObject &event)
{
    return unsigned(std::max(event.value("tx").toInt(), event.value("rx").toInt()));
}

// The first quality the receiver reports for uid (0: its own) that meets the condition on the worse of tx and rx.
std::optional<ProbeProcess::Event> qualitySettles(ProbeProcess &receiver, quint32 uid,
                                                  const std::function<bool(unsigned)> &condition, qsizetype from = 0)
{
    return receiver.waitFor(
        [&](const QJsonObject &event) { return isQualityOf(event, uid) && condition(worseOf(event)); }, mediaTimeoutMs,
        from);
}

// The next `count` reports of uid after index `from`, as the worse of tx and rx.
QList<unsigned> nextQualities(ProbeProcess &receiver, quint32 uid, int count, qsizetype from)
{
    QList<unsigned> levels;
    qsizetype next = from;
    while (levels.size() < count) {
        const auto found = receiver.waitFor(ProbeProcess::eventOfUid("networkQuality", uid), mediaTimeoutMs, next);
        if (!found)
            break;
        levels.append(worseOf(found->object));
        while (receiver.events().at(next).object != found->object)
            ++next;
        ++next;
    }
    return levels;
}

// What the probe's connections have counted so far (the "mediaCounters" event), or none.
std::optional<QJsonObject> mediaCounters(ProbeProcess &probe)
{
    const qsizetype mark = probe.eventCount();
    probe.send("counters");
    const auto counters = probe.waitFor(ProbeProcess::event("mediaCounters"), mediaTimeoutMs, mark);
    return counters ? std::optional(counters->object) : std::nullopt;
}

} // namespace

class TestMediaNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lossIsGivenToThePathItIsLostOn();
    void ownLossIsOwnAndSizesTheFec();
    void heavyLossStillShowsTheSender();
    void lostVideoIsSentAgainOnTheWayIn();
    void lossOnOurWayInBlamesNoSender();
    void aRemoteThatStopsIsDownButOurConnectionIsNot();
    void aBrokenPathIsOurOwnAndComesBack();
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

void TestMediaNetwork::lossIsGivenToThePathItIsLostOn()
{
    // The teacher loses 20 % of what it sends: the student sees the teacher poor and itself clean, and the
    // assistant clean; the teacher hears of its own loss from the server's reports.
    const Room room = makeRoom();
    const quint32 teacher = 501, assistant = 502, student = 503;
    auto probeTeacher = startInRoom(room, teacher, {"--drop-probability", "0.2"});
    auto probeAssistant = startInRoom(room, assistant);
    auto probeStudent = startInRoom(room, student);
    for (ProbeProcess *probe : {probeTeacher.get(), probeAssistant.get(), probeStudent.get()})
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    const auto teacherPoor =
        qualitySettles(*probeStudent, teacher, [](unsigned level) { return level >= 4 && level < 6; });
    QVERIFY2(teacherPoor, qPrintable(probeStudent->diagnostics()));
    qsizetype mark = 0;
    while (probeStudent->events().at(mark).object != teacherPoor->object)
        ++mark;
    // From then on the student's own reports stay good and the assistant's too.
    const QList<unsigned> own = nextQualities(*probeStudent, 0, 3, mark);
    QVERIFY2(own.size() == 3 && std::all_of(own.begin(), own.end(), [](unsigned l) { return l >= 1 && l <= 2; }),
             qPrintable(QStringLiteral("own levels %1\n")
                            .arg(QString::number(own.value(0)) + "," + QString::number(own.value(1)) + "," +
                                 QString::number(own.value(2))) +
                        probeStudent->diagnostics()));
    QVERIFY2(qualitySettles(
                 *probeStudent, assistant, [](unsigned level) { return level >= 1 && level <= 2; }, mark),
             qPrintable(probeStudent->diagnostics()));
    QVERIFY2(probeTeacher->waitFor(
                 [](const QJsonObject &event) { return isQualityOf(event, 0) && event.value("tx").toInt() >= 4; },
                 mediaTimeoutMs),
             qPrintable(probeTeacher->diagnostics()));
}

void TestMediaNetwork::ownLossIsOwnAndSizesTheFec()
{
    // The student's path loses 20 % both ways: its own quality is poor, the others are not blamed, and the
    // Opus encoder protects the student's audio for that loss.
    const Room room = makeRoom();
    const quint32 teacher = 511, assistant = 512, student = 513;
    auto probeTeacher = startInRoom(room, teacher);
    auto probeAssistant = startInRoom(room, assistant);
    auto probeStudent = startInRoom(room, student, {"--drop-probability", "0.2", "--receive-drop-probability", "0.2"});
    for (ProbeProcess *probe : {probeTeacher.get(), probeAssistant.get(), probeStudent.get()})
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    const auto ownPoor = probeStudent->waitFor(
        [](const QJsonObject &event) {
            return isQualityOf(event, 0) && event.value("tx").toInt() >= 4 && event.value("rx").toInt() >= 4 &&
                   event.value("tx").toInt() < 6;
        },
        mediaTimeoutMs);
    QVERIFY2(ownPoor, qPrintable(probeStudent->diagnostics()));
    for (const quint32 other : {teacher, assistant}) {
        QVERIFY2(qualitySettles(*probeStudent, other, [](unsigned level) { return level >= 1 && level <= 2; }),
                 qPrintable(probeStudent->diagnostics()));
    }
    QVERIFY2(qualitySettles(*probeTeacher, student, [](unsigned level) { return level >= 4 && level < 6; }),
             qPrintable(probeTeacher->diagnostics()));
    const qsizetype mark = probeStudent->eventCount();
    probeStudent->send("audioformat");
    const auto format = probeStudent->waitFor(ProbeProcess::event("audioFormat"), mediaTimeoutMs, mark);
    QVERIFY2(format, qPrintable(probeStudent->diagnostics()));
    QVERIFY2(format->object.value("fecLossPercent").toInt() >= 10, qPrintable(probeStudent->diagnostics()));
}

void TestMediaNetwork::heavyLossStillShowsTheSender()
{
    // 30 % of the teacher's packets lost: lost packets are sent again and key frames asked for, so the teacher
    // appears and keeps moving. At the lesson's size a key frame is many packets: without retransmissions
    // hardly one arrives whole.
    const Room room = makeRoom();
    const quint32 teacher = 521, student = 522;
    auto probeTeacher = startInRoom(room, teacher, {"--drop-probability", "0.3", "--size", "640x360"});
    auto probeStudent = startInRoom(room, student);
    for (ProbeProcess *probe : {probeTeacher.get(), probeStudent.get()})
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    QVERIFY2(probeStudent->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", teacher), mediaTimeoutMs),
             qPrintable(probeStudent->diagnostics()));
    QVERIFY2(probeStudent->waitFor(
                 [&](const QJsonObject &event) {
                     return event.value("event").toString() == "stats" && event.value("uid").toInteger() == teacher &&
                            event.value("fps").toDouble() >= 5;
                 },
                 mediaTimeoutMs),
             qPrintable(probeStudent->diagnostics()));
    // The server asked the teacher for what it lost, and the teacher sent it again.
    const auto counters = mediaCounters(*probeTeacher);
    QVERIFY2(counters && counters->value("resent").toInteger() > 0,
             qPrintable(QString::fromUtf8(QJsonDocument(counters.value_or(QJsonObject())).toJson()) +
                        probeTeacher->diagnostics()));
}

void TestMediaNetwork::lostVideoIsSentAgainOnTheWayIn()
{
    // Only the student's way in loses 10 %: the server sends the lost video packets again when the student asks,
    // so most of them come back and the teacher keeps moving. Without them every loss stops the picture until
    // the next key frame.
    const Room room = makeRoom();
    const quint32 teacher = 551, student = 552;
    auto probeTeacher = startInRoom(room, teacher, {"--size", "640x360"});
    auto probeStudent = startInRoom(room, student, {"--receive-drop-probability", "0.1"});
    for (ProbeProcess *probe : {probeTeacher.get(), probeStudent.get()})
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    QVERIFY2(probeStudent->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", teacher), mediaTimeoutMs),
             qPrintable(probeStudent->diagnostics()));
    std::optional<QJsonObject> counters;
    const auto repairedMost = [&] {
        counters = mediaCounters(*probeStudent);
        const QJsonObject video =
            counters.value_or(QJsonObject()).value("remotes").toObject().value(QString::number(teacher)).toObject();
        const qint64 repaired = video.value("videoRepaired").toInteger();
        return repaired >= 20 && repaired > 2 * video.value("videoLost").toInteger();
    };
    QVERIFY2(QTest::qWaitFor(repairedMost, 3 * mediaTimeoutMs),
             qPrintable(QString::fromUtf8(QJsonDocument(counters.value_or(QJsonObject())).toJson()) +
                        probeStudent->diagnostics()));
    QVERIFY2(probeStudent->waitFor(
                 [&](const QJsonObject &event) {
                     return event.value("event").toString() == "stats" && event.value("uid").toInteger() == teacher &&
                            event.value("fps").toDouble() >= 5;
                 },
                 mediaTimeoutMs, probeStudent->eventCount()),
             qPrintable(probeStudent->diagnostics()));
}

void TestMediaNetwork::lossOnOurWayInBlamesNoSender()
{
    // Only the student's way in loses 20 %: that is the student's own poor reception, and no sender is poor for it,
    // neither the teacher, who sends video alone (its lost packets come back on a stream of their own), nor the
    // assistant, who sends sound alone. A loaded machine may lose a few more of the larger stream now and then.
    const Room room = makeRoom();
    const quint32 teacher = 561, assistant = 562, student = 563;
    auto probeTeacher = startInRoom(room, teacher, {"--video-only", "--size", "640x360"});
    auto probeAssistant = startInRoom(room, assistant);
    auto probeStudent = startInRoom(room, student, {"--receive-drop-probability", "0.2"});
    for (ProbeProcess *probe : {probeTeacher.get(), probeAssistant.get(), probeStudent.get()})
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    probeAssistant->send("video 0");
    const auto ownPoor = probeStudent->waitFor(
        [](const QJsonObject &event) {
            return isQualityOf(event, 0) && event.value("rx").toInt() >= 4 && event.value("rx").toInt() < 6;
        },
        mediaTimeoutMs);
    QVERIFY2(ownPoor, qPrintable(probeStudent->diagnostics()));
    qsizetype mark = 0;
    while (probeStudent->events().at(mark).object != ownPoor->object)
        ++mark;
    const QList<unsigned> levels = nextQualities(*probeStudent, teacher, 8, mark);
    QStringList shown;
    for (const unsigned level : levels)
        shown.append(QString::number(level));
    QVERIFY2(levels.size() == 8 && std::count_if(levels.begin(), levels.end(), [](unsigned l) { return l >= 4; }) <= 2,
             qPrintable("teacher's levels " + shown.join(u',') + "\n" + probeStudent->diagnostics()));
}

void TestMediaNetwork::aRemoteThatStopsIsDownButOurConnectionIsNot()
{
    // The only other participant freezes (its process stopped, its socket still open): it is down for us, and
    // our own connection is not taken for broken.
    const Room room = makeRoom();
    const quint32 frozen = 531, watcher = 532;
    auto probeFrozen = startInRoom(room, frozen);
    auto probeWatcher = startInRoom(room, watcher);
    for (ProbeProcess *probe : {probeFrozen.get(), probeWatcher.get()})
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    QVERIFY2(probeWatcher->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", frozen), mediaTimeoutMs),
             qPrintable(probeWatcher->diagnostics()));
    const qsizetype mark = probeWatcher->eventCount();
    const auto pid = static_cast<pid_t>(probeFrozen->process().processId());
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    const auto down = qualitySettles(
        *probeWatcher, frozen, [](unsigned level) { return level == 6; }, mark);
    // The broken-connection check runs in the same window that finds the stream down, and takes one more to ask
    // the signalling: nothing may follow.
    const bool interrupted =
        probeWatcher->waitFor(ProbeProcess::event("interrupted"), 2 * 2000 + 1000, mark).has_value();
    ::kill(pid, SIGCONT);
    QVERIFY2(down, qPrintable(probeWatcher->diagnostics()));
    QVERIFY2(!interrupted, qPrintable(probeWatcher->diagnostics()));
    QVERIFY2(!probeWatcher->waitFor(
                 [](const QJsonObject &event) { return isQualityOf(event, 0) && worseOf(event) == 6; }, 0, mark),
             qPrintable(probeWatcher->diagnostics()));
    // It comes back when it moves again.
    QVERIFY2(
        qualitySettles(
            *probeWatcher, frozen, [](unsigned level) { return level >= 1 && level <= 2; }, probeWatcher->eventCount()),
        qPrintable(probeWatcher->diagnostics()));
}

void TestMediaNetwork::aBrokenPathIsOurOwnAndComesBack()
{
    // A's media path breaks while its signalling goes on: the server's reports on A's streams stand still, so A
    // takes its connection for broken, says so on its own icon and joins again; B stays.
    const Room room = makeRoom();
    const quint32 a = 541, b = 542;
    auto probeA = startInRoom(room, a);
    auto probeB = startInRoom(room, b);
    for (ProbeProcess *probe : {probeA.get(), probeB.get()})
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    QVERIFY2(probeA->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", b), mediaTimeoutMs),
             qPrintable(probeA->diagnostics()));
    QVERIFY2(qualitySettles(*probeA, 0, [](unsigned level) { return level >= 1 && level <= 2; }),
             qPrintable(probeA->diagnostics()));
    const qsizetype markA = probeA->eventCount();
    const qsizetype markB = probeB->eventCount();
    probeA->send("loss 1 1");
    QVERIFY2(probeA->waitFor(ProbeProcess::event("interrupted"), mediaTimeoutMs, markA),
             qPrintable(probeA->diagnostics()));
    QVERIFY2(qualitySettles(
                 *probeA, 0, [](unsigned level) { return level == 6; }, markA),
             qPrintable(probeA->diagnostics()));

    const qsizetype healed = probeA->eventCount();
    probeA->send("loss 0 0");
    QVERIFY2(probeA->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", b), 30000, healed),
             qPrintable(probeA->diagnostics()));
    QVERIFY2(qualitySettles(
                 *probeA, 0, [](unsigned level) { return level >= 1 && level <= 2; }, healed),
             qPrintable(probeA->diagnostics()));
    // B's connection was never in question.
    QVERIFY2(!probeB->waitFor(ProbeProcess::event("interrupted"), 0, markB), qPrintable(probeB->diagnostics()));
}

void TestMediaNetwork::audioProfilesShapeTheSentAudio_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<bool>("speechProcessing"); // echo cancellation, noise suppression, automatic gain, low cut
    QTest::newRow("the lesson's music profile") << QStringList{"--audio-profile", "4"} << 2 << 128000 << false;
    QTest::newRow("no profile: speech") << QStringList{} << 1 << 64000 << true;
}

void TestMediaNetwork::audioProfilesShapeTheSentAudio()
{
    QFETCH(QStringList, flags);
    QFETCH(int, channels);
    QFETCH(int, bitrate);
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
    // FEC in every profile, sized to the loss measured: none on a clean path.
    QCOMPARE(format->object.value("inbandFec").toBool(), true);
    QCOMPARE(format->object.value("fecLossPercent").toInt(), 0);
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
    // While the server is gone, each says its own connection is down.
    for (const auto &[probe, mark] : {std::pair{probeA.get(), markA}, std::pair{probeB.get(), markB}})
        QVERIFY2(qualitySettles(
                     *probe, 0, [](unsigned level) { return level == 6; }, mark),
                 qPrintable(probe->diagnostics()));

    QProcess janus;
    QVERIFY(replaceNamespaceJanus(janus));

    // Nobody does anything: both join again, see each other again, and A is still muted.
    for (const auto &[probe, mark, other] : {std::tuple{probeA.get(), markA, b}, std::tuple{probeB.get(), markB, a}}) {
        QVERIFY2(probe->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", other), 30000, mark),
                 qPrintable(probe->diagnostics()));
        QVERIFY2(!probe->waitFor(ProbeProcess::event("error"), 0, mark), qPrintable(probe->diagnostics()));
    }
    // ... and no longer down once back.
    for (ProbeProcess *probe : {probeA.get(), probeB.get()})
        QVERIFY2(qualitySettles(
                     *probe, 0, [](unsigned level) { return level >= 1 && level <= 2; }, probe->eventCount()),
                 qPrintable(probe->diagnostics()));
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
