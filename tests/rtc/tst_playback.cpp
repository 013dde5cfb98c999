// The one pipeline that plays every received participant, driven as the engine drives it: each
// participant's samples pushed from a thread of its own while the speaker is changed under it. The test
// counts, at each speaker, the buffers carrying a participant's tone (the mix alone is silence).

#include "GstSupport.h"
#include "Playback.h"
#include "PrivatePulse.h"

#include <QtTest>
#include <atomic>
#include <cmath>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <memory>
#include <thread>

namespace {

constexpr int waitMs = 10000;

// Pushes 10 ms of a tone every 10 ms into a participant's input, as the receiving side does.
class Participant
{
public:
    explicit Participant(GstElement *input) : m_input(input)
    {
        m_thread = std::thread([this] {
            double phase = 0;
            auto next = std::chrono::steady_clock::now();
            while (m_running) {
                GstBuffer *buffer = gst_buffer_new_allocate(nullptr, 480 * sizeof(float), nullptr);
                GstMapInfo map;
                gst_buffer_map(buffer, &map, GST_MAP_WRITE);
                auto *samples = reinterpret_cast<float *>(map.data);
                for (int i = 0; i < 480; ++i, phase += 2 * M_PI * 440 / 48000)
                    samples[i] = float(0.3 * std::sin(phase));
                gst_buffer_unmap(buffer, &map);
                gst_app_src_push_buffer(GST_APP_SRC(m_input), buffer);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Participant()
    {
        m_running = false;
        m_thread.join();
        gst_object_unref(m_input);
    }
    GstElement *input() const { return m_input; }

private:
    GstElement *m_input;
    std::atomic_bool m_running = true;
    std::thread m_thread;
};

// Counts the buffers with the participant's tone that reach the speaker of that name. The count belongs to the
// probe as much as to the speaker: the mixer's streaming thread may still be inside the probe after the speaker
// is gone, so the pad keeps its own share and drops it when the probe is removed and done.
class Speaker
{
public:
    Speaker(GstElement *anyInput, const char *name)
    {
        auto *pipeline = GST_BIN(gst_object_get_parent(GST_OBJECT(anyInput)));
        m_sink = gst_bin_get_by_name(pipeline, name);
        gst_object_unref(pipeline);
        if (!m_sink)
            return;
        GstPad *pad = gst_element_get_static_pad(m_sink, "sink");
        using Count = std::shared_ptr<std::atomic_int>;
        m_probe = gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer count) {
                GstMapInfo map;
                GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    const auto *samples = reinterpret_cast<const qint16 *>(map.data);
                    for (gsize i = 0; i < map.size / sizeof(qint16); ++i) {
                        if (std::abs(samples[i]) > 1000) {
                            ++**static_cast<Count *>(count);
                            break;
                        }
                    }
                    gst_buffer_unmap(buffer, &map);
                }
                return GST_PAD_PROBE_OK;
            },
            std::make_unique<Count>(m_heard).release(),
            [](gpointer count) { std::unique_ptr<Count>(static_cast<Count *>(count)); });
        gst_object_unref(pad);
    }
    ~Speaker()
    {
        if (!m_sink)
            return;
        GstPad *pad = gst_element_get_static_pad(m_sink, "sink");
        gst_pad_remove_probe(pad, m_probe);
        gst_object_unref(pad);
        gst_object_unref(m_sink);
    }
    bool exists() const { return m_sink; }
    int heard() const { return *m_heard; }

private:
    GstElement *m_sink = nullptr;
    gulong m_probe = 0;
    std::shared_ptr<std::atomic_int> m_heard = std::make_shared<std::atomic_int>(0);
};

// How much of a participant's audio waits in its input.
int queuedMs(GstElement *input)
{
    guint64 bytes = 0;
    g_object_get(input, "current-level-bytes", &bytes, nullptr);
    return int(bytes * 1000 / (48000 * sizeof(float)));
}

QString tone(int hz)
{
    return QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 samplesperbuffer=480 freq=%1").arg(hz);
}

// A sending pipeline of the test's own, on the system clock as the engine's is: it hears the recorded samples
// and tells their pitch, and how far their times are from its own.
class Sending
{
public:
    explicit Sending(GstElement *recorded)
    {
        m_pipeline = gst_pipeline_new("sending");
        GstSupport::useSystemClock(m_pipeline);
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(m_pipeline), recorded, sink, nullptr);
        gst_element_link(recorded, sink);
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer self) {
                static_cast<Sending *>(self)->heard(GST_PAD_PROBE_INFO_BUFFER(info));
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        gst_object_unref(pad);
    }
    ~Sending()
    {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    bool play() { return gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }
    // The pitch of the last 100 ms, to 10 Hz.
    int pitchHz() const { return m_pitchHz; }
    int buffers() const { return m_buffers; }
    // How much earlier than now the last samples are timed.
    qint64 lagMs() const { return m_lagMs; }

private:
    void heard(GstBuffer *buffer)
    {
        ++m_buffers;
        GstClock *clock = gst_element_get_clock(m_pipeline);
        if (clock) {
            const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(m_pipeline);
            m_lagMs = (qint64(now) - qint64(GST_BUFFER_PTS(buffer))) / qint64(GST_MSECOND);
            gst_object_unref(clock);
        }
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        const auto *samples = reinterpret_cast<const qint16 *>(map.data);
        for (gsize i = 0; i < map.size / sizeof(qint16); ++i) {
            if (m_below && samples[i] > 1000)
                ++m_crossings;
            if (samples[i] > 1000)
                m_below = false;
            else if (samples[i] < -1000)
                m_below = true;
            if (++m_samples == 4800) {
                m_pitchHz = m_crossings * 10;
                m_samples = m_crossings = 0;
            }
        }
        gst_buffer_unmap(buffer, &map);
    }

    GstElement *m_pipeline = nullptr;
    int m_samples = 0;
    int m_crossings = 0;
    bool m_below = true;
    std::atomic_int m_pitchHz = 0;
    std::atomic_int m_buffers = 0;
    std::atomic<qint64> m_lagMs = 0;
};

QString fakeSpeaker(const QString &name)
{
    return QStringLiteral("fakesink sync=true name=%1").arg(name);
}

} // namespace

class TestPlayback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(GstSupport::initialise());
        QVERIFY2(GstSupport::missingElements().isEmpty(), qPrintable(GstSupport::missingElements().join(' ')));
    }

    // The mixer pushes every 10 ms; a buffer that meets no speaker, or one not started yet, must not end the
    // class's sound. Sinks of a sound server of the test's own take a while to stop and start, as real
    // devices do; several changes in a row, each new speaker hearing the participant.
    void aChangedSpeakerGoesOnPlayingTheParticipant()
    {
        PrivatePulse pulse;
        QVERIFY(pulse.isReady());
        QVERIFY(!PrivatePulse::pactl({"load-module", "module-null-sink", "sink_name=spk_b"}).isEmpty());
        const auto speaker = [](int change) {
            return QStringLiteral("pulsesink device=%1 name=speaker%2").arg(change % 2 ? "spk_b" : "spk_a").arg(change);
        };
        Playback playback(speaker(0));
        QVERIFY(playback.play());
        Participant teacher(playback.addInput(7));
        {
            Speaker first(teacher.input(), "speaker0");
            QVERIFY(first.exists());
            QTRY_VERIFY_WITH_TIMEOUT(first.heard() >= 10, waitMs);
        }
        for (int change = 1; change <= 4; ++change) {
            playback.replaceSpeaker(speaker(change));
            const QByteArray name = "speaker" + QByteArray::number(change);
            Speaker now(teacher.input(), name.constData());
            QVERIFY(now.exists());
            QTRY_VERIFY2_WITH_TIMEOUT(now.heard() >= 10, "silent after change " + name, waitMs);
        }
        playback.stop();
    }

    // Each class makes a playback of its own: when it goes, its pipeline and every participant's input go
    // with it, whatever was played, removed or stopped before.
    void aFinishedPlaybackLeavesNothingBehind()
    {
        GObject *pipeline = nullptr;
        GObject *removedInput = nullptr;
        GObject *input = nullptr;
        {
            auto playback = std::make_unique<Playback>(fakeSpeaker("speaker"));
            QVERIFY(playback->play());
            auto student = std::make_unique<Participant>(playback->addInput(8));
            removedInput = G_OBJECT(student->input());
            g_object_add_weak_pointer(removedInput, reinterpret_cast<gpointer *>(&removedInput));
            Participant teacher(playback->addInput(7));
            input = G_OBJECT(teacher.input());
            g_object_add_weak_pointer(input, reinterpret_cast<gpointer *>(&input));
            pipeline = G_OBJECT(gst_object_get_parent(GST_OBJECT(teacher.input())));
            g_object_add_weak_pointer(pipeline, reinterpret_cast<gpointer *>(&pipeline));
            g_object_unref(pipeline);
            Speaker speaker(teacher.input(), "speaker");
            QTRY_VERIFY_WITH_TIMEOUT(speaker.heard() >= 10, waitMs);
            playback->removeInput(8); // the student leaves while still sending
            student.reset();
            QTRY_VERIFY_WITH_TIMEOUT(!removedInput, waitMs);
            playback.reset(); // the class ends before the teacher's connection stops
        }
        QTRY_VERIFY_WITH_TIMEOUT(!input, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!pipeline, waitMs);
    }

    // A participant whose audio never comes (video only, or a receiving side that failed) is not waited for:
    // the others are heard all along, and taking any participant out returns, whatever the mix is doing.
    void aSilentParticipantHoldsUpNobody()
    {
        Playback playback(fakeSpeaker("speaker"));
        QVERIFY(playback.play());
        GstElement *silent = playback.addInput(9);
        QVERIFY(silent);
        gst_object_unref(silent);
        Participant teacher(playback.addInput(7));
        Speaker speaker(teacher.input(), "speaker");
        QTRY_VERIFY_WITH_TIMEOUT(speaker.heard() >= 50, waitMs);

        playback.removeInput(9);
        const int before = speaker.heard();
        QTRY_VERIFY_WITH_TIMEOUT(speaker.heard() >= before + 20, waitMs);
        playback.removeInput(7); // while the teacher's thread still pushes
        playback.stop();
    }

    // A speaker that takes nothing more (a sound server that stopped answering) stalls the whole mix, and
    // each participant's input with it: a participant can still leave, and so can the class.
    void aParticipantLeavesAStalledMix()
    {
        Playback playback(QStringLiteral("appsink name=speaker max-buffers=1 drop=false"));
        QVERIFY(playback.play());
        Participant teacher(playback.addInput(7));
        Participant student(playback.addInput(8));
        // The mixer waits on the speaker and takes nothing more: each input's queue fills up.
        for (const Participant *participant : {&teacher, &student})
            QTRY_VERIFY_WITH_TIMEOUT(queuedMs(participant->input()) >= 150, waitMs);
        playback.removeInput(7);
        playback.removeInput(8);
        playback.stop();
    }

    // The microphone is recorded in the playback's pipeline and reaches a sending pipeline of its own, timed
    // for it; another microphone takes its place between two buffers and is heard from then on.
    void theRecordedMicrophoneReachesTheSendingPipeline()
    {
        Playback playback(fakeSpeaker("speaker"));
        QVERIFY(playback.play());
        AudioFormat format;
        format.noiseSuppression = format.gainControl = format.highPassFilter = false;
        GstElement *recorded = playback.startCapture(tone(440), format);
        QVERIFY(recorded);
        Sending sending(recorded);
        QVERIFY(sending.play());
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(sending.pitchHz() - 440) <= 20, waitMs);
        QVERIFY2(std::abs(sending.lagMs()) < 5000, qPrintable(QString::number(sending.lagMs())));
        QVERIFY(playback.replaceMicrophone(tone(1000)));
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(sending.pitchHz() - 1000) <= 20, waitMs);
        QVERIFY(!playback.replaceMicrophone(QStringLiteral("pulsesrc device=gone")));
        const int before = sending.buffers();
        QTRY_VERIFY_WITH_TIMEOUT(sending.buffers() >= before + 20, waitMs);
        QVERIFY(std::abs(sending.pitchHz() - 1000) <= 20);
        playback.stop();
    }

    // A device that cannot be opened (gone since it was listed) leaves the one playing now.
    void aSpeakerThatCannotStartLeavesTheCurrentOnePlaying()
    {
        Playback playback(fakeSpeaker("current"));
        QVERIFY(playback.play());
        Participant teacher(playback.addInput(7));
        Speaker current(teacher.input(), "current");
        QTRY_VERIFY_WITH_TIMEOUT(current.heard() >= 10, waitMs);

        playback.replaceSpeaker(QStringLiteral("filesink name=broken location=/nonexistent-folder/speaker"));
        const int before = current.heard();
        QTRY_VERIFY_WITH_TIMEOUT(current.heard() >= before + 20, waitMs);
        playback.stop();
    }
};

QTEST_GUILESS_MAIN(TestPlayback)
#include "tst_playback.moc"
