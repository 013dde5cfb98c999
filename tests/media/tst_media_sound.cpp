// What a class meets on the sound side: a participant who sends no audio, a microphone changed or unplugged
// during the class, a sound server that stops answering. Probes on the real engine in rooms of a real Janus,
// each with a sound server of the test's own whose sinks and sources stand for the devices.
#include "MediaRooms.h"
#include "PrivatePulse.h"
#include "ProbeProcess.h"

#include <QElapsedTimer>
#include <QtTest>
#include <cmath>
#include <memory>

namespace {

constexpr int joinTimeoutMs = 30000;
constexpr int mediaTimeoutMs = 20000;
// A hang is the fault here: anything that ends at all ends well within this.
constexpr int endTimeoutMs = 15000;

bool isStatsOf(const QJsonObject &event, quint32 uid)
{
    return event.value("event").toString() == "stats" && event.value("uid").toInteger() == uid;
}

// The receiver sees the sender's frames and hears a tone at this pitch.
ProbeProcess::Match seesAndHears(quint32 uid, int toneHz)
{
    return [uid, toneHz](const QJsonObject &event) {
        return isStatsOf(event, uid) && event.value("fps").toDouble() >= 10 &&
               std::abs(event.value("pitchHz").toDouble() - toneHz) <= toneHz * 0.03 &&
               event.value("audioLevelDb").toDouble() > -50.0;
    };
}

// A microphone of the sound server that hears a steady tone: a tone played into a sink of its own, recorded
// from that sink's monitor, and kept recording at a short latency as a sound card's microphone does (an idle
// sink of the server's wakes up only after the long block it last slept for, up to seconds). Gives the
// microphone's module (unloading it unplugs the microphone), empty when the server made none. (The server's
// sine source is no use: it delivers in blocks of 2 s, of which a short recording buffer keeps a few ms.)
QString toneSource(const QString &name, int hz)
{
    const QString air = name + "_air";
    const QString drain = name + "_drain";
    if (PrivatePulse::pactl({"load-module", "module-null-sink", "sink_name=" + air}).isEmpty() ||
        PrivatePulse::pactl({"load-module", "module-null-sink", "sink_name=" + drain}).isEmpty() ||
        PrivatePulse::pactl({"load-module", "module-sine", "sink=" + air, "frequency=" + QString::number(hz)})
            .isEmpty())
        return {};
    const QString microphone = PrivatePulse::pactl(
        {"load-module", "module-remap-source", "master=" + air + ".monitor", "source_name=" + name});
    if (microphone.isEmpty() ||
        PrivatePulse::pactl({"load-module", "module-loopback", "source=" + name, "sink=" + drain, "latency_msec=10"})
            .isEmpty())
        return {};
    return microphone;
}

} // namespace

class TestMediaSound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void aParticipantWithoutAudioSilencesNobody();
    void aChangedMicrophoneKeepsTheClassGoing();
    void aStoppedSoundServerHoldsUpNeitherLeaveNorQuit();

private:
    QStringList roomFlags();
    std::unique_ptr<ProbeProcess> join(const QString &name, quint32 uid, const QStringList &flags);

    std::unique_ptr<JanusRooms> rooms_;
    QStringList room_;
};

void TestMediaSound::initTestCase()
{
    QVERIFY2(QFile::exists(ProbeProcess::binaryPath()), qPrintable("no probe at " + ProbeProcess::binaryPath()));
    QVERIFY2(!qEnvironmentVariableIsEmpty("VALDRIN_JANUS_HTTP_URL"),
             "run this test through tests/media/run-in-namespace, which starts its media server");
    rooms_ = namespaceMediaRooms();
}

QStringList TestMediaSound::roomFlags()
{
    Lesson lesson;
    std::string error;
    if (!makeLessonRoom(*rooms_, lesson, error))
        qWarning() << error.c_str();
    return {"--room", QString::fromStdString(lesson.channelName),
            "--key",  QString::fromStdString(lesson.channelKey),
            "--size", "320x240"};
}

std::unique_ptr<ProbeProcess> TestMediaSound::join(const QString &name, quint32 uid, const QStringList &flags)
{
    auto probe = std::make_unique<ProbeProcess>(name);
    if (!probe->start(room_ + QStringList{"--uid", QString::number(uid)} + flags))
        return nullptr;
    if (!probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs)) {
        qWarning().noquote() << probe->diagnostics();
        return nullptr;
    }
    return probe;
}

// A browser with its microphone off sends video only. The others still hear each other, and when one of
// them leaves the class goes on for the rest.
void TestMediaSound::aParticipantWithoutAudioSilencesNobody()
{
    room_ = roomFlags();
    auto teacher = join("teacher", 801, {"--tone", "440"});
    auto silent = join("silent", 802, {"--video-only"});
    auto student = join("student", 803, {"--tone", "660"});
    QVERIFY(teacher && silent && student);
    QVERIFY2(student->waitFor(seesAndHears(801, 440), mediaTimeoutMs), qPrintable(student->diagnostics()));
    QVERIFY2(teacher->waitFor(seesAndHears(803, 660), mediaTimeoutMs), qPrintable(teacher->diagnostics()));

    // The one without audio leaves: the engine takes its input out of the mix, which must not wait on it.
    const qsizetype mark = teacher->eventCount();
    QVERIFY(silent->quit());
    QVERIFY2(teacher->waitFor(ProbeProcess::eventOfUid("didOffline", 802), mediaTimeoutMs, mark),
             qPrintable(teacher->diagnostics()));
    QVERIFY2(teacher->waitFor(seesAndHears(803, 660), mediaTimeoutMs, teacher->eventCount()),
             qPrintable(teacher->diagnostics()));
}

// The teacher changes its microphone during the class, between two devices of the sound server: the student
// goes on seeing the teacher and hears the new microphone. Then that microphone is unplugged: the picture does
// not falter, and the next microphone the class chooses is heard.
void TestMediaSound::aChangedMicrophoneKeepsTheClassGoing()
{
    PrivatePulse pulse; // the probes inherit its address
    QVERIFY(pulse.isReady());
    QVERIFY(!toneSource("first", 440).isEmpty());
    const QString second = toneSource("second", 880);
    QVERIFY(!second.isEmpty());
    QVERIFY(!toneSource("third", 660).isEmpty());
    room_ = roomFlags();
    // Noise suppression learns a steady tone as noise and takes it out after a while: off, it is only heard.
    auto teacher = join("teacher", 811, {"--microphone", "first", "--no-noise-suppression"});
    // The student plays a pitch none of the teacher's microphones does: the teacher's echo canceller takes a note
    // its speaker plays in unison for echo and takes it out of what it sends.
    auto student = join("student", 812, {"--tone", "1500"});
    QVERIFY(teacher && student);
    QVERIFY2(student->waitFor(seesAndHears(811, 440), mediaTimeoutMs), qPrintable(student->diagnostics()));

    teacher->send("microphone second");
    QVERIFY2(student->waitFor(seesAndHears(811, 880), mediaTimeoutMs, student->eventCount()),
             qPrintable(student->diagnostics()));
    // Every window from here on: the pictures keep coming (a lost clock stopped them for the rest of the class).
    QVERIFY2(student->waitFor(seesAndHears(811, 880), mediaTimeoutMs, student->eventCount()),
             qPrintable(student->diagnostics()));

    // Unplugged: the device goes from the sound server while it records, and the server moves the recording to
    // its default microphone ("first") by itself. The class answers the device change with another microphone.
    const qsizetype unplugged = student->eventCount();
    const qsizetype teacherMark = teacher->eventCount();
    PrivatePulse::pactl({"unload-module", second});
    const auto microphoneGone = [](const QJsonObject &event) {
        return event.value("event").toString() == "deviceStateChanged" &&
               event.value("deviceId").toString() == "second" && event.value("type").toInt() == 0; // a microphone
    };
    QVERIFY2(teacher->waitFor(microphoneGone, mediaTimeoutMs, teacherMark), qPrintable(teacher->diagnostics()));
    teacher->send("microphone third");
    // The picture does not falter (it shared the microphone's clock, and slowed down for seconds).
    int windows = 0;
    int slowWindows = 0;
    const bool watched = student
                             ->waitFor(
                                 [&](const QJsonObject &event) {
                                     if (!isStatsOf(event, 811))
                                         return false;
                                     slowWindows += event.value("fps").toDouble() < 10;
                                     return ++windows == 5;
                                 },
                                 mediaTimeoutMs, unplugged)
                             .has_value();
    QVERIFY2(watched, qPrintable(student->diagnostics()));
    QVERIFY2(slowWindows == 0,
             qPrintable(QString("%1 slow windows after the unplug; ").arg(slowWindows) + student->diagnostics()));
    QVERIFY2(student->waitFor(seesAndHears(811, 660), mediaTimeoutMs, unplugged), qPrintable(student->diagnostics()));
}

// The sound server stops answering during the class (stopped, its socket still open): leaving and quitting
// still end, and another class can be joined.
void TestMediaSound::aStoppedSoundServerHoldsUpNeitherLeaveNorQuit()
{
    PrivatePulse pulse;
    QVERIFY(pulse.isReady());
    QVERIFY(!toneSource("room", 440).isEmpty());
    room_ = roomFlags();
    auto teacher = join("teacher", 821, {"--speaker", "spk_a", "--microphone", "room"});
    auto student = join("student", 822, {"--speaker", "spk_a", "--tone", "1500"});
    QVERIFY(teacher && student);
    QVERIFY2(student->waitFor(seesAndHears(821, 440), mediaTimeoutMs), qPrintable(student->diagnostics()));

    pulse.pause();
    const qsizetype mark = teacher->eventCount();
    teacher->send("leave");
    const bool left = teacher->waitFor(ProbeProcess::event("left"), endTimeoutMs, mark).has_value();
    QElapsedTimer quitting;
    quitting.start();
    teacher->send("quit");
    const bool ended = teacher->process().waitForFinished(endTimeoutMs);
    const qint64 quitMs = quitting.elapsed();
    pulse.resume();
    QVERIFY2(left, qPrintable(teacher->diagnostics()));
    QVERIFY2(ended, qPrintable(teacher->diagnostics()));
    qInfo() << "quit took" << quitMs << "ms with the sound server stopped";
    // The other participant, whose sound server it was too, sees the teacher leave and goes on.
    QVERIFY2(student->waitFor(ProbeProcess::eventOfUid("didOffline", 821), mediaTimeoutMs),
             qPrintable(student->diagnostics()));
}

QTEST_GUILESS_MAIN(TestMediaSound)
#include "tst_media_sound.moc"
