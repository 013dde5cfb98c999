// What a participant's speaker plays must not go back to the others through the microphone, and what is not
// echo must reach them. One probe plays what it receives into a sound server's sink, and its microphone hears
// that sink through a loopback as loud as it was played, the loudest echo path there is; the other sends a
// tone and listens to what comes back.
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
    void musicProfileKeepsANotePlayedInUnison();

private:
    // A teacher sending a tone and a student in the given profile playing what it receives on spk_a and
    // recording what reaches mic_b, both joined; the student hears the teacher's tone loud.
    bool startLesson(const QStringList &studentFlags);

    std::unique_ptr<JanusRooms> rooms_;
    std::unique_ptr<ProbeProcess> teacherProbe_;
    std::unique_ptr<ProbeProcess> studentProbe_;
    const quint32 teacher_ = 901, student_ = 902;
};

void TestMediaEcho::initTestCase()
{
    QVERIFY2(QFile::exists(ProbeProcess::binaryPath()), qPrintable("no probe at " + ProbeProcess::binaryPath()));
    QVERIFY2(!qEnvironmentVariableIsEmpty("VALDRIN_JANUS_HTTP_URL"),
             "run this test through tests/media/run-in-namespace, which starts its media server");
    rooms_ = namespaceMediaRooms();
}

bool TestMediaEcho::startLesson(const QStringList &studentFlags)
{
    Lesson lesson;
    std::string error;
    if (!makeLessonRoom(*rooms_, lesson, error)) {
        qWarning() << error.c_str();
        return false;
    }
    const QStringList room{"--room", QString::fromStdString(lesson.channelName),
                           "--key",  QString::fromStdString(lesson.channelKey),
                           "--size", "320x240"};
    // The microphone records what reaches mic_b (a monitor is listed as no microphone).
    if (PrivatePulse::pactl({"load-module", "module-remap-source", "master=mic_b.monitor", "source_name=mic_b_in"})
            .isEmpty())
        return false;
    teacherProbe_ = std::make_unique<ProbeProcess>("teacher");
    studentProbe_ = std::make_unique<ProbeProcess>("student");
    if (!teacherProbe_->start(room + QStringList{"--uid", QString::number(teacher_), "--tone", "440"}) ||
        !studentProbe_->start(
            room + QStringList{"--uid", QString::number(student_), "--speaker", "spk_a", "--microphone", "mic_b_in"} +
            studentFlags))
        return false;
    for (ProbeProcess *probe : {teacherProbe_.get(), studentProbe_.get()}) {
        if (!probe->waitFor(ProbeProcess::event("joinSuccess"), joinTimeoutMs)) {
            qWarning().noquote() << probe->diagnostics();
            return false;
        }
    }
    // The student plays the teacher's tone at full level.
    if (!holdsFor(
            *studentProbe_, teacher_, 2,
            [](const QJsonObject &event) {
                return std::abs(event.value("pitchHz").toDouble() - 440) <= 13 &&
                       event.value("audioLevelDb").toDouble() >= -20;
            },
            mediaTimeoutMs)) {
        qWarning().noquote() << studentProbe_->diagnostics();
        return false;
    }
    return true;
}

void TestMediaEcho::speakerIsNotHeardBackButTheRoomIs()
{
    PrivatePulse pulse; // the probes inherit its address
    QVERIFY(pulse.isReady());
    // The loopback's delay stands for the way from a speaker through the air into a microphone, and its sink
    // is the room the microphone hears.
    QVERIFY(!PrivatePulse::pactl({"load-module", "module-null-sink", "sink_name=mic_b"}).isEmpty());
    QVERIFY(!PrivatePulse::pactl(
                 {"load-module", "module-loopback", "source=spk_a.monitor", "sink=mic_b", "latency_msec=30"})
                 .isEmpty());
    // Noise suppression alone takes a steady tone out too: off here, so what is taken out is the canceller's.
    QVERIFY(startLesson({"--no-noise-suppression"}));

    // The student's speaker really plays the tone: without that, no echo would prove nothing.
    // (Measured over a second at a time, until it plays: the sound server's first second may hold silence.)
    double played = -100;
    QVERIFY2(QTest::qWaitFor([&] { return (played = PrivatePulse::levelDb("spk_a.monitor")) >= -30; }, mediaTimeoutMs),
             qPrintable(QString("the student's speaker plays at %1 dBFS").arg(played)));
    // What comes back to the teacher is that echo with the echo taken out: well below what was played, once
    // the canceller has learnt the path (without it the echo stays about as loud as played).
    QVERIFY2(holdsFor(
                 *teacherProbe_, student_, 3,
                 [played](const QJsonObject &event) { return event.value("audioLevelDb").toDouble() <= played - 12; },
                 echoTimeoutMs),
             qPrintable(teacherProbe_->diagnostics()));

    // Someone in the student's room plays another note: that is what the teacher must hear, echo or not.
    const QString module = PrivatePulse::pactl({"load-module", "module-sine", "sink=mic_b", "frequency=1000"});
    QVERIFY2(!module.isEmpty(), "the sound server plays no tone");
    const bool heard = holdsFor(
        *teacherProbe_, student_, 2,
        [](const QJsonObject &event) {
            return std::abs(event.value("pitchHz").toDouble() - 1000) <= 30 &&
                   event.value("audioLevelDb").toDouble() >= -30;
        },
        mediaTimeoutMs);
    PrivatePulse::pactl({"unload-module", module});
    QVERIFY2(heard, qPrintable(teacherProbe_->diagnostics()));
}

// In a music lesson (played over headphones: no way from the speaker to the microphone) the student plays
// the teacher's note with the teacher. A canceller would take the student's note for the echo of the
// teacher's and remove it; the music profile sends it as played.
void TestMediaEcho::musicProfileKeepsANotePlayedInUnison()
{
    PrivatePulse pulse;
    QVERIFY(pulse.isReady());
    QVERIFY(!PrivatePulse::pactl({"load-module", "module-null-sink", "sink_name=mic_b"}).isEmpty());
    QVERIFY(startLesson({"--audio-profile", "2", "--no-noise-suppression"}));
    const QString module = PrivatePulse::pactl({"load-module", "module-sine", "sink=mic_b", "frequency=440"});
    QVERIFY2(!module.isEmpty(), "the sound server plays no tone");
    const double played = PrivatePulse::levelDb("mic_b.monitor");
    const bool heard = holdsFor(
        *teacherProbe_, student_, 5,
        [played](const QJsonObject &event) {
            return std::abs(event.value("pitchHz").toDouble() - 440) <= 13 &&
                   event.value("audioLevelDb").toDouble() >= played - 3;
        },
        echoTimeoutMs);
    PrivatePulse::pactl({"unload-module", module});
    QVERIFY2(heard, qPrintable(QString("the student plays at %1 dBFS; ").arg(played) + teacherProbe_->diagnostics()));
}

QTEST_GUILESS_MAIN(TestMediaEcho)
#include "tst_media_echo.moc"
