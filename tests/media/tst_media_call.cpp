// Real calls: probes on the real engine meet in rooms of a real Janus, inside the network namespace that
// tests/media/run-in-namespace made for this test. Each probe sends a moving pattern of its own size and a tone
// of its own pitch, so a stream that reaches the wrong receiver, or arrives at the wrong size or pitch, shows.
#include "JanusRooms.h"
#include "LessonServerProcess.h"
#include "LessonStore.h"
#include "MediaRooms.h"
#include "ProbeProcess.h"
#include "SecureRandom.h"

#include <QFile>
#include <QJsonDocument>
#include <QSize>
#include <QtTest>
#include <cmath>
#include <csignal>
#include <httplib.h>
#include <memory>

namespace {

// The platform server with the media tests' Janus. A loaded machine's Janus may take seconds to make a room: the
// hand-out's deadline is set well past that, as these tests are about the class, not about that deadline.
QStringList serverFlags()
{
    return {"--janus-url", qEnvironmentVariable("VALDRIN_JANUS_HTTP_URL"), "--media-server-deadline-ms", "12000"};
}

// Janus tells a leave or a closed socket at once; what this bound catches is a wait for a time-out (Janus's
// session and ICE time-outs are tens of seconds), with room for a loaded machine.
constexpr qint64 offlineNoticeMs = 5000;

// Generous for a loaded two-core machine: the first join also makes the engine's DTLS certificate.
constexpr int joinTimeoutMs = 30000;
constexpr int mediaTimeoutMs = 20000;

struct Sender
{
    quint32 uid = 0;
    QSize size;
    int toneHz = 0;
};

QString sizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QStringList mediaFlags(const Sender &sender)
{
    return {"--size", sizeText(sender.size), "--fps", "30", "--tone", QString::number(sender.toneHz)};
}

bool isStatsOf(const QJsonObject &event, quint32 uid)
{
    return event.value("event").toString() == "stats" && event.value("uid").toInteger() == uid;
}

// The receiver decodes the sender's pattern at the sent size and hears its tone at its pitch.
ProbeProcess::Match seesAndHears(const Sender &sender)
{
    return [sender](const QJsonObject &event) {
        return isStatsOf(event, sender.uid) && event.value("fps").toDouble() > 0 &&
               event.value("width").toInt() == sender.size.width() &&
               event.value("height").toInt() == sender.size.height() &&
               std::abs(event.value("pitchHz").toDouble() - sender.toneHz) <= sender.toneHz * 0.03 &&
               event.value("audioLevelDb").toDouble() > -50.0;
    };
}

// ... at 25 frames a second or more (sent at 30).
ProbeProcess::Match atFullFrameRate(const Sender &sender)
{
    return [sender](const QJsonObject &event) {
        return isStatsOf(event, sender.uid) && event.value("fps").toDouble() >= 25.0;
    };
}

// The last stats line of `uid` that the receiver printed, for failure messages.
QString lastStats(const ProbeProcess &probe, quint32 uid)
{
    for (auto event = probe.events().crbegin(); event != probe.events().crend(); ++event) {
        if (isStatsOf(event->object, uid))
            return QString::fromUtf8(QJsonDocument(event->object).toJson(QJsonDocument::Compact));
    }
    return QStringLiteral("no stats of uid %1").arg(uid);
}

} // namespace

class TestMediaCall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyoneSeesAndHearsEveryone_data();
    void everyoneSeesAndHearsEveryone();
    void muteSilencesAndVideoOffStopsFrames();
    void leaveAndKillAreSeenOfflineAtOnceAndRejoinWorks();
    void wrongKeyIsRefused();
    // Last: it replaces the Janus the others share with one of its own, and stops that one.
    void lessonRoomIsMadeAgainAfterJanusRestarts();

private:
    struct Room
    {
        QString name;
        QString key;
    };
    Room makeRoom();
    std::unique_ptr<ProbeProcess> startInRoom(const Room &room, const Sender &sender, const QString &key = {});
    // Every probe joins, and each sees and hears every other (at the full frame rate when asked).
    void checkFullMesh(const QList<ProbeProcess *> &probes, const QList<Sender> &senders, bool fullFrameRate);

    std::unique_ptr<JanusRooms> rooms_;
};

void TestMediaCall::initTestCase()
{
    QVERIFY2(QFile::exists(ProbeProcess::binaryPath()), qPrintable("no probe at " + ProbeProcess::binaryPath()));
    QVERIFY2(!qEnvironmentVariableIsEmpty("VALDRIN_ENGINE_SERVER_URL") &&
                 !qEnvironmentVariableIsEmpty("VALDRIN_JANUS_HTTP_URL"),
             "run this test through tests/media/run-in-namespace, which starts its media server");
    rooms_ = namespaceMediaRooms();
}

TestMediaCall::Room TestMediaCall::makeRoom()
{
    Lesson lesson;
    std::string error;
    if (!makeLessonRoom(*rooms_, lesson, error))
        qWarning("room not made: %s", error.c_str());
    return {QString::fromStdString(lesson.channelName), QString::fromStdString(lesson.channelKey)};
}

std::unique_ptr<ProbeProcess> TestMediaCall::startInRoom(const Room &room, const Sender &sender, const QString &key)
{
    auto probe = std::make_unique<ProbeProcess>(QString::number(sender.uid));
    const bool started = probe->start(QStringList{"--room", room.name, "--key", key.isEmpty() ? room.key : key, "--uid",
                                                  QString::number(sender.uid)} +
                                      mediaFlags(sender));
    if (!started)
        qWarning("probe %u did not start: %s", sender.uid, qPrintable(probe->process().errorString()));
    return probe;
}

void TestMediaCall::checkFullMesh(const QList<ProbeProcess *> &probes, const QList<Sender> &senders, bool fullFrameRate)
{
    for (ProbeProcess *probe : probes) {
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    }
    for (qsizetype receiver = 0; receiver < probes.size(); ++receiver) {
        for (qsizetype sender = 0; sender < senders.size(); ++sender) {
            if (receiver == sender)
                continue;
            ProbeProcess &probe = *probes[receiver];
            const Sender &from = senders[sender];
            const auto first = probe.waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", from.uid), mediaTimeoutMs);
            QVERIFY2(first, qPrintable(probe.diagnostics()));
            QCOMPARE(first->object.value("width").toInt(), from.size.width());
            QCOMPARE(first->object.value("height").toInt(), from.size.height());
            const QString what = QStringLiteral("%1 of %2 at %3, %4 Hz").arg(probe.name()).arg(from.uid);
            QVERIFY2(
                probe.waitFor(seesAndHears(from), mediaTimeoutMs),
                qPrintable(what.arg(sizeText(from.size)).arg(from.toneHz) + "; last: " + lastStats(probe, from.uid)));
            QVERIFY2(!fullFrameRate || probe.waitFor(atFullFrameRate(from), mediaTimeoutMs),
                     qPrintable("frame rate of " + what.arg(sizeText(from.size)).arg(from.toneHz) +
                                "; last: " + lastStats(probe, from.uid)));
        }
    }
}

void TestMediaCall::everyoneSeesAndHearsEveryone_data()
{
    QTest::addColumn<bool>("byLessonCode");
    QTest::newRow("two in a room") << false;
    QTest::newRow("three by lesson code through the platform server") << true;
}

void TestMediaCall::everyoneSeesAndHearsEveryone()
{
    QFETCH(bool, byLessonCode);
    std::vector<std::unique_ptr<ProbeProcess>> owned;
    QList<ProbeProcess *> probes;
    QList<Sender> senders;
    LessonServerProcess server;
    if (!byLessonCode) {
        const Room room = makeRoom();
        senders = {{101, {640, 360}, 440}, {102, {320, 240}, 660}};
        for (const Sender &sender : senders)
            owned.push_back(startInRoom(room, sender));
    } else {
        // The platform server makes the lesson's room itself before it hands out the meeting data.
        QVERIFY2(server.start(serverFlags()), qPrintable(server.errorString()));
        const QJsonObject lesson = server.createLesson({"--start", "-60"});
        const QJsonObject codes = lesson.value("codes").toObject();
        const QJsonObject uids = lesson.value("uids").toObject();
        const QList<std::tuple<QString, QSize, int>> roles = {
            {"teacher", {640, 360}, 440}, {"student", {480, 270}, 660}, {"assistant", {320, 240}, 880}};
        for (const auto &[role, size, tone] : roles) {
            const Sender sender{static_cast<quint32>(uids.value(role).toInteger()), size, tone};
            senders.append(sender);
            auto probe = std::make_unique<ProbeProcess>(role);
            QVERIFY(probe->start(QStringList{"--api", server.baseUrl(), "--code", codes.value(role).toString()} +
                                 mediaFlags(sender)));
            owned.push_back(std::move(probe));
        }
    }
    for (const auto &probe : owned)
        probes.append(probe.get());
    checkFullMesh(probes, senders, true);
    if (QTest::currentTestFailed())
        return;
    for (ProbeProcess *probe : probes)
        QVERIFY2(probe->quit(), qPrintable(probe->diagnostics()));
    QCOMPARE(probes.first()->process().exitCode(), 0);
}

void TestMediaCall::muteSilencesAndVideoOffStopsFrames()
{
    const Room room = makeRoom();
    const Sender a{201, {640, 360}, 440};
    const Sender b{202, {640, 360}, 660};
    auto probeA = startInRoom(room, a);
    auto probeB = startInRoom(room, b);
    checkFullMesh({probeA.get(), probeB.get()}, {a, b}, false);
    if (QTest::currentTestFailed())
        return;

    const auto statsOfA = [&](const std::function<bool(const QJsonObject &)> &condition, const char *what) {
        const qsizetype from = probeB->eventCount();
        const auto found =
            probeB->waitFor([&](const QJsonObject &event) { return isStatsOf(event, a.uid) && condition(event); },
                            mediaTimeoutMs, from);
        if (!found)
            qWarning("%s: %s", what, qPrintable(lastStats(*probeB, a.uid)));
        return found.has_value();
    };
    probeA->send("mute 1");
    QVERIFY(statsOfA(
        [](const QJsonObject &event) {
            return event.value("audioLevelDb").toDouble() <= -60.0 && event.value("pitchHz").toDouble() == 0.0;
        },
        "muted sender still heard"));
    // The video goes on while the sound is muted.
    QVERIFY(statsOfA([](const QJsonObject &event) { return event.value("fps").toDouble() > 0; },
                     "video stopped with the mute"));
    probeA->send("mute 0");
    QVERIFY(statsOfA([&](const QJsonObject &event) { return std::abs(event.value("pitchHz").toDouble() - 440) <= 13; },
                     "unmuted tone not back"));

    probeA->send("video 0");
    QVERIFY(statsOfA([](const QJsonObject &event) { return event.value("fps").toDouble() == 0.0; },
                     "frames still arrive with the local video off"));
    probeA->send("video 1");
    QVERIFY(statsOfA([](const QJsonObject &event) { return event.value("fps").toDouble() > 0; },
                     "frames not back with the local video on"));
}

void TestMediaCall::leaveAndKillAreSeenOfflineAtOnceAndRejoinWorks()
{
    const Room room = makeRoom();
    const Sender a{301, {320, 240}, 440};
    const Sender b{302, {320, 240}, 660};
    const Sender c{303, {320, 240}, 880};
    auto probeA = startInRoom(room, a);
    auto probeB = startInRoom(room, b);
    auto probeC = startInRoom(room, c);
    for (ProbeProcess *probe : {probeA.get(), probeB.get(), probeC.get()})
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    for (ProbeProcess *probe : {probeB.get(), probeC.get()})
        QVERIFY2(probe->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", a.uid), mediaTimeoutMs),
                 qPrintable(probe->diagnostics()));
    QVERIFY2(probeA->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", c.uid), mediaTimeoutMs),
             qPrintable(probeA->diagnostics()));

    // A leaves and joins again at once: the others see it go, then come back with its video; the join that
    // follows the leave is not refused for it. "At once" is the server's own notice, well within
    // offlineNoticeMs even on a loaded machine; a client that waited for a time-out would take tens of seconds.
    const qsizetype markA = probeA->eventCount();
    const qsizetype markB = probeB->eventCount();
    const qsizetype markC = probeC->eventCount();
    const qint64 leftAt = ProbeProcess::clock().elapsed();
    probeA->send("leave");
    probeA->send("join");
    for (ProbeProcess *probe : {probeB.get(), probeC.get()}) {
        const auto offline = probe->waitFor(ProbeProcess::eventOfUid("didOffline", a.uid), mediaTimeoutMs,
                                            probe == probeB.get() ? markB : markC);
        QVERIFY2(offline, qPrintable(probe->diagnostics()));
        QVERIFY2(offline->receivedMs - leftAt <= offlineNoticeMs,
                 qPrintable(QStringLiteral("offline after %1 ms").arg(offline->receivedMs - leftAt)));
    }
    QVERIFY2(probeA->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs, markA),
             qPrintable(probeA->diagnostics()));
    QVERIFY2(!probeA->waitFor(ProbeProcess::event("error"), 0, markA), qPrintable(probeA->diagnostics()));
    QVERIFY2(probeB->waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", a.uid), mediaTimeoutMs, markB),
             qPrintable(probeB->diagnostics()));

    // C crashes: Janus sees its socket close, and the others see it offline.
    const qsizetype afterRejoinA = probeA->eventCount();
    const qsizetype afterRejoinB = probeB->eventCount();
    const qint64 killedAt = ProbeProcess::clock().elapsed();
    probeC->kill();
    for (const auto &[probe, mark] : {std::pair{probeA.get(), afterRejoinA}, std::pair{probeB.get(), afterRejoinB}}) {
        const auto offline = probe->waitFor(ProbeProcess::eventOfUid("didOffline", c.uid), mediaTimeoutMs, mark);
        QVERIFY2(offline, qPrintable(probe->diagnostics()));
        QVERIFY2(offline->receivedMs - killedAt <= offlineNoticeMs,
                 qPrintable(QStringLiteral("offline after %1 ms").arg(offline->receivedMs - killedAt)));
    }
}

void TestMediaCall::wrongKeyIsRefused()
{
    const Room room = makeRoom();
    const Sender host{401, {320, 240}, 440};
    const Sender intruder{402, {320, 240}, 660};
    auto probeHost = startInRoom(room, host);
    QVERIFY2(probeHost->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs),
             qPrintable(probeHost->diagnostics()));
    auto probe = startInRoom(room, intruder, "not-" + room.key);
    QVERIFY2(probe->waitFor(ProbeProcess::event("error"), joinTimeoutMs), qPrintable(probe->diagnostics()));
    QVERIFY(!probe->waitFor(ProbeProcess::event("joinSuccess"), 0));
    // Nobody in the room saw it arrive.
    QVERIFY(!probeHost->waitFor(ProbeProcess::eventOfUid("didJoined", intruder.uid), 1000));
}

void TestMediaCall::lessonRoomIsMadeAgainAfterJanusRestarts()
{
    LessonServerProcess server;
    QVERIFY2(server.start(serverFlags()), qPrintable(server.errorString()));
    const QJsonObject lesson = server.createLesson({"--start", "-60"});
    const QJsonObject codes = lesson.value("codes").toObject();
    const auto joinByCode = [&](const QString &role) {
        auto probe = std::make_unique<ProbeProcess>(role);
        probe->start({"--api", server.baseUrl(), "--code", codes.value(role).toString(), "--size", "320x240"});
        return probe;
    };
    {
        auto teacher = joinByCode("teacher");
        QVERIFY2(teacher->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs),
                 qPrintable(teacher->diagnostics()));
        QVERIFY(teacher->quit());
    }

    // Janus restarts (the one this test's namespace started, then one of the test's own): its rooms are gone.
    const auto janusPid = static_cast<pid_t>(qEnvironmentVariableIntValue("VALDRIN_JANUS_PID"));
    QVERIFY(janusPid > 0);
    QCOMPARE(::kill(janusPid, SIGTERM), 0);
    QProcess janus;
    QVERIFY(replaceNamespaceJanus(janus));
    const auto answers = [](const QString &url) {
        httplib::Client client(url.section('/', 0, 2).toStdString());
        client.set_connection_timeout(std::chrono::seconds(1));
        return static_cast<bool>(client.Get(("/" + url.section('/', 3)).toStdString()));
    };
    const QString httpApi = qEnvironmentVariable("VALDRIN_JANUS_HTTP_URL");
    const QString signalling = qEnvironmentVariable("VALDRIN_ENGINE_SERVER_URL").replace("ws://", "http://");
    QVERIFY2(QTest::qWaitFor([&] { return answers(httpApi + "/info") && answers(signalling + "/"); }, 15000),
             "the restarted Janus does not answer");

    // The next hand-out of meeting data finds the room missing and makes it again.
    auto student = joinByCode("student");
    QVERIFY2(student->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(student->diagnostics()));
    QVERIFY(!student->waitFor(ProbeProcess::event("error"), 0));
    QVERIFY(student->quit());
    janus.terminate();
    QVERIFY(janus.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestMediaCall)
#include "tst_media_call.moc"
