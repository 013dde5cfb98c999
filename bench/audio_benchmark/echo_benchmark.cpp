// bench/audio runs this: the echo canceller of the real engine's sound pipeline, measured through a sound
// server of its own. The far end's sound is played to a speaker whose sound reaches the microphone through a
// loopback as loud as it was played; what the microphone's processing hands to the encoder is measured.
// Noise suppression, gain control and the low cut stay off while measuring, so only the canceller acts.
//
// Figures, each beside its target:
// - playback latency: from a participant's samples entering the mix to their sound leaving the speaker (as the
//   speaker's monitor records it), with the bursts lost, the speaker's underflows and clock corrections meanwhile;
// - echo reduction: the echo's level without the canceller against with it, speech-like and music-like far
//   ends, in the voice and the music profile;
// - double talk (music profile): the partner's instrument while the far end plays and its echo comes back,
//   against its level alone (median of 100 ms windows);
// - unison (music profile): a note the partner plays while the same note is played from the far end with no
//   acoustic echo at all, against its level alone.

#include "DeviceList.h"
#include "GstSupport.h"
#include "MediaFormats.h"
#include "Playback.h"
#include "PrivatePulse.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int Rate = 48000;
constexpr int BlockSamples = 480;   // 10 ms
constexpr int WindowSamples = 4800; // 100 ms
double ConvergeSeconds = 4.0;       // --converge
constexpr double MeasureSeconds = 6.0;

// A sound as a function of its sample index.
using Signal = std::function<float(std::int64_t)>;

double noteHz(int semitonesFromA4)
{
    return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0);
}

// A harmonic tone: partials falling by 1/k^1.3, as a bowed or blown instrument roughly has.
float harmonicTone(double phase, int partials)
{
    double value = 0;
    for (int k = 1; k <= partials; ++k)
        value += std::sin(k * phase) / std::pow(k, 1.3);
    return float(value);
}

// Speech-like: voiced syllables of 120-260 ms on a pitch that glides between 100 and 230 Hz, rich in
// harmonics, with short pauses between them.
Signal speechLike()
{
    auto phase = std::make_shared<double>(0);
    return [phase](std::int64_t i) {
        const double t = double(i) / Rate;
        const double syllable = std::fmod(t, 0.37);
        const double length = 0.12 + 0.14 * (0.5 + 0.5 * std::sin(t * 1.7));
        const double envelope = syllable < length ? std::sin(M_PI * syllable / length) : 0.0;
        const double pitch = 165 + 65 * std::sin(t * 2.3) * std::cos(t * 0.7);
        *phase += 2 * M_PI * pitch / Rate;
        return float(0.12 * envelope * harmonicTone(*phase, 25));
    };
}

// Music-like: a melody of 400 ms notes with a quick attack and a slow decay, legato.
Signal musicLike(int transpose)
{
    static constexpr int melody[] = {0, 2, 4, 5, 7, 5, 4, 2, 0, -3, -5, -3};
    auto phase = std::make_shared<double>(0);
    return [phase, transpose](std::int64_t i) {
        const double t = double(i) / Rate;
        const int index = int(t / 0.4) % int(std::size(melody));
        const double inNote = std::fmod(t, 0.4);
        const double envelope = std::min(1.0, inNote / 0.01) * (0.55 + 0.45 * std::exp(-inNote * 4));
        *phase += 2 * M_PI * noteHz(melody[index] + transpose) / Rate;
        return float(0.15 * envelope * harmonicTone(*phase, 12));
    };
}

// One held note (A4 and its harmonics), as both play it in unison.
Signal heldNote()
{
    auto phase = std::make_shared<double>(0);
    return [phase](std::int64_t) {
        *phase += 2 * M_PI * 440.0 / Rate;
        return float(0.15 * harmonicTone(*phase, 12));
    };
}

// The speaker's own warnings while the latency is measured: the sound server ran out of samples to play
// ("Got underflow"), and the sink moved its playing position to follow the pipeline's clock ("correct clock
// skew"), each move a jump in what is heard and in the delay the echo canceller has to follow.
std::atomic_int SpeakerUnderflows = 0;
std::atomic_int SpeakerClockCorrections = 0;
void countSpeakerWarnings(GstDebugCategory *, GstDebugLevel level, const gchar *, const gchar *, gint, GObject *,
                          GstDebugMessage *message, gpointer)
{
    if (level != GST_LEVEL_WARNING)
        return;
    const char *text = gst_debug_message_get(message);
    if (!text)
        return;
    if (std::strstr(text, "Got underflow"))
        ++SpeakerUnderflows;
    else if (std::strstr(text, "correct clock skew"))
        ++SpeakerClockCorrections;
}

// A short burst every half second, silence between. Each burst is a pure tone whose pitch tells which of the
// last BurstPitches bursts it is: a burst the speaker lost (an underflow, a burst dropped as too late) is then
// missing, not mistaken for the next one, which would add half a second per burst lost to every later figure.
constexpr std::int64_t BurstEverySamples = Rate / 2;
constexpr std::int64_t BurstSamples = Rate / 20;
constexpr int BurstPitches = 8; // a burst is told from the one 4 s before or after it
constexpr double LowestBurstHz = 600, BurstStepHz = 200;
double burstHz(std::int64_t burst)
{
    return LowestBurstHz + BurstStepHz * double(burst % BurstPitches);
}
Signal bursts()
{
    return [](std::int64_t i) {
        const std::int64_t inBurst = i % BurstEverySamples;
        return inBurst < BurstSamples
                   ? float(0.3 * std::sin(2 * M_PI * burstHz(i / BurstEverySamples) * inBurst / Rate))
                   : 0.0f;
    };
}

// Which of the burst pitches the samples from `onset` carry (rising zero crossings over the burst), or -1.
int burstPitchAt(const std::vector<qint16> &samples, size_t onset)
{
    const size_t end = std::min(samples.size(), onset + size_t(BurstSamples) - BlockSamples / 4);
    if (end <= onset + BlockSamples)
        return -1;
    int crossings = 0;
    size_t first = 0, last = 0;
    bool below = false;
    for (size_t i = onset; i < end; ++i) {
        if (samples[i] < -1000)
            below = true;
        else if (below && samples[i] > 1000) {
            below = false;
            (crossings++ ? last : first) = i;
        }
    }
    if (crossings < 3 || last <= first)
        return -1;
    const double hz = double(crossings - 1) * Rate / double(last - first);
    const long pitch = std::lround((hz - LowestBurstHz) / BurstStepHz);
    return pitch >= 0 && pitch < BurstPitches && std::abs(hz - burstHz(pitch)) < BurstStepHz / 3 ? int(pitch) : -1;
}

// Pushes a signal into an appsrc in 10 ms blocks at real-time pace from a thread of its own.
class Player
{
public:
    Player(GstElement *input, Signal signal) : m_input(input)
    {
        m_thread = std::thread([this, signal = std::move(signal)] {
            std::int64_t index = 0;
            auto next = std::chrono::steady_clock::now();
            while (m_running) {
                GstBuffer *buffer = gst_buffer_new_allocate(nullptr, BlockSamples * sizeof(float), nullptr);
                GstMapInfo map;
                gst_buffer_map(buffer, &map, GST_MAP_WRITE);
                auto *samples = reinterpret_cast<float *>(map.data);
                for (int i = 0; i < BlockSamples; ++i)
                    samples[i] = signal(index++);
                gst_buffer_unmap(buffer, &map);
                {
                    std::lock_guard lock(m_mutex);
                    m_pushedAt.push_back(gst_clock_get_time(m_clock));
                }
                gst_app_src_push_buffer(GST_APP_SRC(m_input), buffer);
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Player()
    {
        m_running = false;
        m_thread.join();
        gst_object_unref(m_input);
        gst_object_unref(m_clock);
    }
    // The system clock's time at which each block was pushed.
    std::vector<GstClockTime> pushedAt()
    {
        std::lock_guard lock(m_mutex);
        return m_pushedAt;
    }

private:
    GstElement *m_input;
    GstClock *m_clock = gst_system_clock_obtain();
    std::mutex m_mutex;
    std::vector<GstClockTime> m_pushedAt;
    std::atomic_bool m_running = true;
    std::thread m_thread;
};

// Someone in the microphone's room: a signal played into the room's sink.
class RoomSound
{
public:
    RoomSound(const char *sink, Signal signal)
    {
        const QString description =
            QStringLiteral("appsrc name=in is-live=true format=time do-timestamp=true "
                           "caps=audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1 ! "
                           "audioconvert ! pulsesink device=%1 buffer-time=30000 latency-time=10000")
                .arg(QLatin1String(sink));
        m_pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        m_player = std::make_unique<Player>(gst_bin_get_by_name(GST_BIN(m_pipeline), "in"), std::move(signal));
    }
    ~RoomSound()
    {
        m_player.reset();
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }

private:
    GstElement *m_pipeline = nullptr;
    std::unique_ptr<Player> m_player;
};

// What the encoder would get: the recorded samples, on a pipeline of its own on the system clock.
class Recorder
{
public:
    explicit Recorder(GstElement *recorded)
    {
        m_pipeline = gst_pipeline_new("sending");
        GstSupport::useSystemClock(m_pipeline);
        GstElement *sink = gst_element_factory_make("appsink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(m_pipeline), recorded, sink, nullptr);
        gst_element_link(recorded, sink);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink *appsink, gpointer self) {
            GstSample *sample = gst_app_sink_pull_sample(appsink);
            GstMapInfo map;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                auto *recorder = static_cast<Recorder *>(self);
                std::lock_guard lock(recorder->m_mutex);
                const auto *samples = reinterpret_cast<const qint16 *>(map.data);
                if (GST_BUFFER_PTS_IS_VALID(buffer))
                    recorder->m_times.push_back(
                        {GST_BUFFER_PTS(buffer) + gst_element_get_base_time(recorder->m_pipeline),
                         recorder->m_samples.size()});
                recorder->m_samples.insert(recorder->m_samples.end(), samples, samples + map.size / 2);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    ~Recorder()
    {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_samples.clear();
        m_times.clear();
    }
    // When the recorded sample at `index` reached the microphone, on the system clock.
    std::optional<GstClockTime> timeOf(size_t index)
    {
        std::lock_guard lock(m_mutex);
        const auto after = std::upper_bound(m_times.begin(), m_times.end(), index,
                                            [](size_t i, const Stamp &stamp) { return i < stamp.index; });
        if (after == m_times.begin())
            return std::nullopt;
        const Stamp &stamp = *std::prev(after);
        return stamp.time + gst_util_uint64_scale(index - stamp.index, GST_SECOND, Rate);
    }
    std::vector<qint16> samples()
    {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }

private:
    struct Stamp
    {
        GstClockTime time;
        size_t index;
    };
    GstElement *m_pipeline = nullptr;
    std::mutex m_mutex;
    std::vector<qint16> m_samples;
    std::vector<Stamp> m_times;
};

// Levels in dBFS of consecutive 100 ms windows.
std::vector<double> windowLevelsDb(const std::vector<qint16> &samples)
{
    std::vector<double> levels;
    for (size_t start = 0; start + WindowSamples <= samples.size(); start += WindowSamples) {
        double sum = 0;
        for (size_t i = start; i < start + WindowSamples; ++i)
            sum += double(samples[i]) * samples[i];
        const double rms = std::sqrt(sum / WindowSamples) / 32768.0;
        levels.push_back(rms > 0 ? 20 * std::log10(rms) : -120.0);
    }
    return levels;
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return -120;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The mean power of all the samples, in dBFS.
double energyDb(const std::vector<qint16> &samples)
{
    double sum = 0;
    for (const qint16 s : samples)
        sum += double(s) * s;
    const double power = samples.empty() ? 0 : sum / samples.size() / (32768.0 * 32768.0);
    return power > 0 ? 10 * std::log10(power) : -120.0;
}

struct Run
{
    AudioFormat format;
    Signal farEnd;    // played from the speaker; empty for none
    Signal nearEnd;   // played in the microphone's room; empty for none
    bool echo = true; // the speaker reaches the microphone
};

// What the encoder got over the measuring window, after the canceller had time to learn the path.
std::vector<qint16> record(const Run &run)
{
    QString loopback;
    if (run.echo)
        loopback = PrivatePulse::pactl(
            {"load-module", "module-loopback", "source=spk_a.monitor", "sink=room", "latency_msec=30"});
    std::vector<qint16> samples;
    {
        Playback playback(DeviceList::speakerElement(QStringLiteral("spk_a")));
        playback.play();
        std::unique_ptr<Player> far;
        if (run.farEnd)
            far = std::make_unique<Player>(playback.addInput(1), run.farEnd);
        std::unique_ptr<RoomSound> near;
        if (run.nearEnd)
            near = std::make_unique<RoomSound>("room", run.nearEnd);
        Recorder recorder(
            playback.startCapture(DeviceList::microphoneElement(QStringLiteral("room.monitor")), run.format));
        std::this_thread::sleep_for(std::chrono::duration<double>(ConvergeSeconds));
        recorder.clear();
        std::this_thread::sleep_for(std::chrono::duration<double>(MeasureSeconds));
        samples = recorder.samples();
        near.reset();
        far.reset();
        playback.stop();
    }
    if (!loopback.isEmpty())
        PrivatePulse::pactl({"unload-module", loopback});
    return samples;
}

// From a participant's samples entering the mix to their sound leaving the speaker, as the speaker's monitor
// records it: the mixer's wait, the speaker's buffers and the sound server's. Each burst heard is matched to the
// burst of its pitch pushed last before it; measured once the monitor records (the sound server starts the
// speaker and its monitor together, which takes a while under load).
struct PlaybackLatency
{
    std::vector<double> latenciesMs;
    int lost = 0; // bursts pushed early enough to be heard that never were
};
PlaybackLatency playbackLatency(const AudioFormat &format)
{
    PlaybackLatency result;
    Playback playback(DeviceList::speakerElement(QStringLiteral("spk_a")));
    playback.play();
    Recorder recorder(playback.startCapture(DeviceList::microphoneElement(QStringLiteral("spk_a.monitor")), format));
    const auto warming = std::chrono::steady_clock::now();
    while (recorder.samples().empty() && std::chrono::steady_clock::now() - warming < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    recorder.clear();
    SpeakerUnderflows = SpeakerClockCorrections = 0;
    {
        Player far(playback.addInput(1), bursts());
        std::this_thread::sleep_for(std::chrono::duration<double>(MeasureSeconds));
        const std::vector<GstClockTime> pushedAt = far.pushedAt();
        const std::vector<qint16> samples = recorder.samples();
        const std::int64_t pushedBursts = std::int64_t(pushedAt.size()) * BlockSamples / BurstEverySamples;
        std::vector<bool> heardBurst(size_t(std::max<std::int64_t>(pushedBursts, 0)), false);
        for (size_t onset = 0; onset < samples.size(); ++onset) {
            if (std::abs(samples[onset]) < 3000)
                continue;
            const int pitch = burstPitchAt(samples, onset);
            const auto heard = recorder.timeOf(onset);
            if (pitch >= 0 && heard) {
                std::int64_t burst = -1;
                for (std::int64_t b = pitch; b < pushedBursts; b += BurstPitches) {
                    if (pushedAt[size_t(b * BurstEverySamples / BlockSamples)] <= *heard)
                        burst = b;
                }
                if (burst >= 0 && !heardBurst[size_t(burst)]) {
                    heardBurst[size_t(burst)] = true;
                    result.latenciesMs.push_back(
                        double(GST_CLOCK_DIFF(pushedAt[size_t(burst * BurstEverySamples / BlockSamples)], *heard)) /
                        GST_MSECOND);
                }
            }
            onset += BurstSamples;
        }
        // A burst pushed in the last second may still be on its way.
        for (std::int64_t burst = 0; burst < pushedBursts; ++burst) {
            if (!heardBurst[size_t(burst)] &&
                pushedAt[size_t(burst * BurstEverySamples / BlockSamples)] + GST_SECOND < pushedAt.back())
                ++result.lost;
        }
    }
    playback.stop();
    return result;
}

AudioFormat measuring(int profile, bool cancel)
{
    AudioFormat format = audioFormatForProfile(profile);
    format.channels = 1;
    format.echoCancellation = cancel && format.echoCancellation;
    format.noiseSuppression = format.gainControl = format.highPassFilter = false;
    return format;
}

void report(const QString &label, const QString &figure, const QString &target)
{
    std::printf("%-58s %-22s target %s\n", qPrintable(label), qPrintable(figure), qPrintable(target));
    std::fflush(stdout);
}

QString db(double value)
{
    return QStringLiteral("%1 dB").arg(value, 0, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--converge")); at > 0 && at + 1 < arguments.size())
        ConvergeSeconds = qBound(1.0, arguments.at(at + 1).toDouble(), 60.0);
    if (!GstSupport::initialise())
        return 1;
    PrivatePulse pulse;
    if (!pulse.isReady() || PrivatePulse::pactl({"load-module", "module-null-sink", "sink_name=room"}).isEmpty()) {
        std::fprintf(stderr, "echo benchmark: the sound server did not start\n");
        return 1;
    }
    std::printf("the engine's sound pipeline, speaker -> loopback (30 ms, full level) -> microphone; noise "
                "suppression, gain control and the low cut off\n");

    gst_debug_set_threshold_for_name("pulse", GST_LEVEL_WARNING);
    gst_debug_set_threshold_for_name("audiobasesink", GST_LEVEL_WARNING);
    if (qEnvironmentVariableIsEmpty("GST_DEBUG"))
        gst_debug_remove_log_function(gst_debug_log_default); // counted, not printed
    gst_debug_add_log_function(&countSpeakerWarnings, nullptr, nullptr);
    const PlaybackLatency latency = playbackLatency(measuring(0, false));
    const int underflows = SpeakerUnderflows, corrections = SpeakerClockCorrections;
    const double worstMs =
        latency.latenciesMs.empty() ? -1 : *std::max_element(latency.latenciesMs.begin(), latency.latenciesMs.end());
    report(
        QStringLiteral("playback latency (into the mix -> out of the speaker)"),
        latency.latenciesMs.empty()
            ? QStringLiteral("no burst heard")
            : QStringLiteral("%1 ms (worst %2)").arg(medianOf(latency.latenciesMs), 0, 'f', 0).arg(worstMs, 0, 'f', 0),
        QStringLiteral("<= 100 ms"));
    report(QStringLiteral("bursts lost, speaker underflows, clock corrections (%1 s)").arg(MeasureSeconds, 0, 'f', 0),
           QStringLiteral("%1, %2, %3").arg(latency.lost).arg(underflows).arg(corrections),
           QStringLiteral("none below the core count"));
    if (arguments.contains(QStringLiteral("--latency-only")))
        return 0;

    const struct
    {
        int profile;
        const char *name;
    } profiles[] = {{0, "voice"}, {2, "music"}};
    for (const auto &profile : profiles) {
        const AudioFormat on = measuring(profile.profile, true);
        if (on.echoCancellation) {
            const struct
            {
                const char *name;
                std::function<Signal()> make;
            } farEnds[] = {{"speech-like", [] { return speechLike(); }}, {"music-like", [] { return musicLike(0); }}};
            for (const auto &signal : farEnds) {
                const double without = energyDb(record({measuring(profile.profile, false), signal.make(), {}, true}));
                const double with = energyDb(record({on, signal.make(), {}, true}));
                report(QStringLiteral("echo reduction, %1 profile, %2").arg(profile.name, signal.name),
                       db(without - with) + QStringLiteral(" (%1 -> %2)").arg(without, 0, 'f', 0).arg(with, 0, 'f', 0),
                       QStringLiteral(">= 20 dB"));
            }
        } else {
            report(QStringLiteral("echo reduction, %1 profile").arg(profile.name), QStringLiteral("canceller off"),
                   QStringLiteral(">= 20 dB, or off and headphones advised in the class"));
        }
        if (profile.profile != 2)
            continue;
        // What the partner plays, as the profile processes it.
        const double alone = medianOf(windowLevelsDb(record({on, {}, musicLike(-5), false})));
        const double doubleTalk = medianOf(windowLevelsDb(record({on, musicLike(0), musicLike(-5), true})));
        report(QStringLiteral("partner's instrument during double talk, music profile"), db(doubleTalk - alone),
               QStringLiteral("within 3 dB of alone (median)"));
        const double noteAlone = medianOf(windowLevelsDb(record({on, {}, heldNote(), false})));
        const double unison = medianOf(windowLevelsDb(record({on, heldNote(), heldNote(), false})));
        report(QStringLiteral("a note played in unison, music profile"), db(unison - noteAlone),
               QStringLiteral("within 3 dB of alone (median)"));
    }
    return 0;
}
