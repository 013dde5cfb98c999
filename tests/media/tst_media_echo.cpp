// What a participant's speaker plays must not go back to the others through the microphone. One probe plays
// what it receives into a sound server's sink, and its microphone hears that sink through a loopback as loud
// as it was played, the loudest echo path there is; the other sends a tone and listens to what comes back.
#include "MediaRooms.h"
#include "PrivatePulse.h"
#include "ProbeProcess.h"

#include <QtTest>
#include <memory>

namespace {

constexpr int joinTimeoutMs = 30000;
constexpr int mediaTimeoutMs = 20000;
constexpr int echoTimeoutMs = 30000;

bool isStatsOf(const QJsonObject &event, quint32 uid)
{
    return event.value("event").toString() == "stats" && event.value("uid").toInteger() == uid;
}

// True once `windows` stats windows in a row of `uid` meet the condition.
bool holdsFor(ProbeProcess &probe, quint32 uid, int windows, const std::function<bool(const QJsonObject &)> &condition,
              int timeoutMs)
{
    int run = 0;
    return probe
        .waitFor(
            [&](const QJsonObject &event) {
                if (!isStatsOf(event, uid))
                    return false;
                run = condition(event) ? run + 1 : 0;
                return run >= windows;
            },
            timeoutMs, probe.eventCount())
        .has_value();
}

} // namespace

class TestMediaEcho : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void speakerIsNotHeardBackButTheRoomIs();

private:
    std::unique_ptr<JanusRooms> rooms_;
};

void TestMediaEcho::initTestCase()
{
    QVERIFY2(QFile::exists(ProbeProcess::binaryPath()), qPrintable("no probe at " + ProbeProcess::binaryPath()));
    QVERIFY2(!qEnvironmentVariableIsEmpty("VALDRIN_JANUS_HTTP_URL"),
             "run this test through tests/media/run-in-namespace, which starts its media server");
    rooms_ = namespaceMediaRooms();
}

void TestMediaEcho::speakerIsNotHeardBackButTheRoomIs()
{
    PrivatePulse pulse; // the probes inherit its address
    QVERIFY(pulse.isReady());
    // The loopback's delay stands for the way from a speaker through the air into a microphone, and its sink
    // is the room the microphone hears.
    QVERIFY(!PrivatePulse::pactl({"load-module", "module-null-sink", "sink_name=mic_b"}).isEmpty());
    QVERIFY(!PrivatePulse::pactl({"load-module", "module-loopback", "source=spk_a.monitor", "sink=mic_b",
                                  "latency_msec=30"})
                 .isEmpty());
    Lesson lesson;
    std::string error;
    QVERIFY2(makeLessonRoom(*rooms_, lesson, error), error.c_str());
    const QStringList room{"--room", QString::fromStdString(lesson.channelName), "--key",
                           QString::fromStdString(lesson.channelKey), "--size", "320x240"};

    const quint32 teacher = 901, student = 902;
    ProbeProcess teacherProbe("teacher");
    ProbeProcess studentProbe("student");
    QVERIFY(teacherProbe.start(room + QStringList{"--uid", QString::number(teacher), "--tone", "440"}));
    QVERIFY(studentProbe.start(room + QStringList{"--uid", QString::number(student), "--speaker", "spk_a",
                                                  "--microphone", "mic_b.monitor"}));
    for (ProbeProcess *probe : {&teacherProbe, &studentProbe})
        QVERIFY2(probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs), qPrintable(probe->diagnostics()));

    // The student plays the teacher's tone at full level, so its microphone hears it just as loud.
    QVERIFY2(holdsFor(
                 studentProbe, teacher, 2,
                 [](const QJsonObject &event) {
                     return std::abs(event.value("pitchHz").toDouble() - 440) <= 13 &&
                            event.value("audioLevelDb").toDouble() >= -20;
                 },
                 mediaTimeoutMs),
             qPrintable(studentProbe.diagnostics()));
    // ... and its speaker really plays it: without that, no echo would prove nothing.
    // (Measured over a second at a time, until it plays: the sound server's first second may hold silence.)
    double played = -100;
    QVERIFY2(QTest::qWaitFor([&] { return (played = PrivatePulse::levelDb("spk_a.monitor")) >= -30; }, mediaTimeoutMs),
             qPrintable(QString("the student's speaker plays at %1 dBFS").arg(played)));
    // What comes back to the teacher is that echo with the echo taken out: near silence, once the canceller
    // has learnt the path (a few seconds here; without the canceller it stays about as loud as played).
    QVERIFY2(holdsFor(
                 teacherProbe, student, 3,
                 [](const QJsonObject &event) { return event.value("audioLevelDb").toDouble() <= -38; },
                 echoTimeoutMs),
             qPrintable(teacherProbe.diagnostics()));

    // Someone in the student's room plays another note: that is what the teacher must hear, echo or not.
    const QString module =
        PrivatePulse::pactl({"load-module", "module-sine", "sink=mic_b", "frequency=1000"});
    QVERIFY2(!module.isEmpty(), "the sound server plays no tone");
    const bool heard = holdsFor(
        teacherProbe, student, 2,
        [](const QJsonObject &event) {
            return std::abs(event.value("pitchHz").toDouble() - 1000) <= 30 &&
                   event.value("audioLevelDb").toDouble() >= -30;
        },
        mediaTimeoutMs);
    PrivatePulse::pactl({"unload-module", module});
    QVERIFY2(heard, qPrintable(teacherProbe.diagnostics()));
}

QTEST_GUILESS_MAIN(TestMediaEcho)
#include "tst_media_echo.moc"
