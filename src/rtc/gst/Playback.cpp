#include "Playback.h"

#include "GstSupport.h"
#include "Logging.h"
#include "SoundServerCalls.h"

#include <atomic>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <vector>

namespace {
// What each participant's source gives and what the speaker and the probe get: the probe takes 16-bit
// interleaved samples at the canceller's rate.
constexpr const char *InputCaps = "audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1";
constexpr const char *OutputCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1";

// How long the mixer waits for a participant's samples: received audio comes in bursts from the jitter
// buffer, and what comes later than this is cut.
constexpr GstClockTime MixerWaitNs = 20 * GST_MSECOND;
// At most this much of a participant's audio waits for the mixer; older samples go first.
constexpr gint64 InputQueueMs = 200;
constexpr guint64 InputQueueBytes = 48000 * sizeof(float) * InputQueueMs / 1000;

// The recorded samples wait at most this long for their processing; the microphone's own buffer is short.
constexpr guint64 CaptureQueueNs = 200 * GST_MSECOND;
// At most this much of the processed microphone waits for the sending pipeline.
constexpr guint64 CaptureOutputBytes = 48000 * sizeof(gint16) * 2 / 5; // 200 ms of stereo

QString captureCaps(int channels)
{
    return QStringLiteral("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=%1").arg(channels);
}

// The microphone's processing: the echo of what the speaker plays taken out, and for speech the noise
// suppressed, the level kept even and the rumble cut. Nothing at all when none of it is wanted.
// The canceller finds the delay between playing and recording itself: the time the probe reports leaves out
// the sound server's buffers and the way through the air, and with it the canceller took out nothing.
QString voiceProcessingDescription(const AudioFormat &audio, const QString &probe)
{
    if (!audio.echoCancellation && !audio.noiseSuppression && !audio.gainControl && !audio.highPassFilter)
        return {};
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("webrtcdsp name=voice probe=\"%1\" echo-cancel=%2 noise-suppression=%3 gain-control=%4 "
                          "high-pass-filter=%5 delay-agnostic=true ! ")
        .arg(probe, flag(audio.echoCancellation), flag(audio.noiseSuppression), flag(audio.gainControl),
             flag(audio.highPassFilter));
}

// How long the engine thread waits for the sound server to start or stop a device; it goes on without it after
// that (a stopped server would hold it for good).
constexpr int SoundServerWaitMs = 1000;

QString newProbeName()
{
    static std::atomic_int count = 0;
    return QStringLiteral("echoprobe-%1").arg(++count);
}

// A message dropped here is ours to release; each one kept holds the element that posted it, and with
// them the whole pipeline would outlive every class.
GstBusSyncReply logErrors(GstBus *, GstMessage *message, gpointer)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        qCWarning(lcRtc).noquote() << "Playback:" << GstSupport::messageText(message);
    gst_message_unref(message);
    return GST_BUS_DROP;
}
} // namespace

Playback::Playback(const QString &speakerDescription)
    : m_calls(std::make_unique<SoundServerCalls>()), m_probeName(newProbeName())
{
    // A silent source keeps the mix, and with it the probe, running while nobody else is heard.
    const QString description = QStringLiteral("audiotestsrc wave=silence is-live=true samplesperbuffer=480 ! %1 ! "
                                               "audiomixer name=mix latency=%2 ! %3 ! webrtcechoprobe name=\"%4\"")
                                    .arg(QLatin1String(InputCaps))
                                    .arg(MixerWaitNs)
                                    .arg(QLatin1String(OutputCaps), m_probeName);
    GError *error = nullptr;
    m_pipeline = gst_parse_launch_full(description.toUtf8().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    if (!m_pipeline) {
        qCWarning(lcRtc) << "The playback cannot be built:" << (error ? error->message : "unknown");
        g_clear_error(&error);
        return;
    }
    g_clear_error(&error);
    gst_element_set_name(m_pipeline, "playback");
    GstSupport::useSystemClock(m_pipeline);
    m_mixer = gst_bin_get_by_name(GST_BIN(m_pipeline), "mix");
    m_probe = gst_bin_get_by_name(GST_BIN(m_pipeline), m_probeName.toUtf8().constData());
    if (m_mixer)
        gst_object_unref(m_mixer); // the pipeline keeps them
    if (m_probe)
        gst_object_unref(m_probe);

    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(bus, &logErrors, nullptr, nullptr);
    gst_object_unref(bus);

    if (m_probe) {
        if (GstElement *speaker = GstSupport::elementFromDescription(speakerDescription))
            GstSupport::replaceSink(GST_BIN(m_pipeline), nullptr, speaker, m_probe);
    }
}

Playback::~Playback()
{
    // The last references go once the pipeline has stopped, on the sound server's thread: a server that stopped
    // answering holds that up, and nothing else.
    std::vector<GstElement *> held;
    for (auto &[uid, source] : m_inputs)
        held.push_back(source);
    if (m_captureOutput)
        held.push_back(m_captureOutput);
    m_calls->post([pipeline = m_pipeline, held] {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        for (GstElement *element : held)
            gst_object_unref(element);
    });
}

bool Playback::play()
{
    if (!isBuilt())
        return false;
    auto failed = std::make_shared<std::atomic_bool>(false);
    auto *pipeline = GST_ELEMENT(gst_object_ref(m_pipeline));
    const bool answered = m_calls->run(
        [pipeline, failed] {
            *failed = gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE;
            gst_object_unref(pipeline);
        },
        SoundServerWaitMs);
    if (!answered)
        qCWarning(lcRtc) << "The sound server does not answer; the class's sound starts when it does";
    return !*failed;
}

void Playback::stop()
{
    if (!m_pipeline)
        return;
    auto *pipeline = GST_ELEMENT(gst_object_ref(m_pipeline));
    const bool answered = m_calls->run(
        [pipeline] {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        },
        SoundServerWaitMs);
    if (!answered)
        qCWarning(lcRtc) << "The sound server does not answer; the class's sound stops when it does";
}

GstElement *Playback::addInput(quint64 uid)
{
    if (!isBuilt())
        return nullptr;
    removeInput(uid);
    GstElement *source = gst_element_factory_make("appsrc", nullptr);
    if (!source)
        return nullptr;
    GstCaps *caps = gst_caps_from_string(InputCaps);
    // The latency says what the queue holds: without it the input answers that it can wait for nothing, the
    // mixer finds no latency it can keep and then waits for every input without a time-out, so one
    // participant who sends nothing would silence everyone.
    g_object_set(source, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-bytes",
                 InputQueueBytes, "min-latency", gint64(0), "max-latency", gint64(InputQueueMs * GST_MSECOND), nullptr);
    gst_caps_unref(caps);
    GstSupport::setPropertyIfPresent(source, "leaky-type", "downstream");
    gst_bin_add(GST_BIN(m_pipeline), source);
    if (!gst_element_link(source, m_mixer)) {
        qCWarning(lcRtc) << "Cannot mix participant" << uid;
        gst_bin_remove(GST_BIN(m_pipeline), source);
        return nullptr;
    }
    gst_element_sync_state_with_parent(source);
    m_inputs[uid] = GST_ELEMENT(gst_object_ref(source));
    return GST_ELEMENT(gst_object_ref(source));
}

void Playback::removeInput(quint64 uid)
{
    const auto it = m_inputs.find(uid);
    if (it == m_inputs.end())
        return;
    GstElement *source = it->second;
    m_inputs.erase(it);
    // The input's thread may wait inside the mixer (a speaker that takes nothing stalls the mix), and
    // stopping the input waits for that thread: the mixer lets it go first. What it pushes after that is
    // dropped, so no unlinked push ends in an error.
    GstPad *sourcePad = gst_element_get_static_pad(source, "src");
    gst_pad_add_probe(
        sourcePad, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
        [](GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
    if (GstPad *mixerPad = gst_pad_get_peer(sourcePad)) {
        gst_element_release_request_pad(m_mixer, mixerPad);
        gst_object_unref(mixerPad);
    }
    gst_object_unref(sourcePad);
    gst_element_set_state(source, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline), source);
    gst_object_unref(source);
}

void Playback::replaceSpeaker(const QString &speakerDescription)
{
    if (!isBuilt())
        return;
    auto *pipeline = GST_ELEMENT(gst_object_ref(m_pipeline));
    auto *probe = GST_ELEMENT(gst_object_ref(m_probe));
    const bool answered = m_calls->run(
        [pipeline, probe, speakerDescription] {
            swapSpeaker(pipeline, probe, speakerDescription);
            gst_object_unref(probe);
            gst_object_unref(pipeline);
        },
        SoundServerWaitMs);
    if (!answered)
        qCWarning(lcRtc) << "The sound server does not answer; the speaker changes when it does";
}

// Sound server's thread.
void Playback::swapSpeaker(GstElement *pipeline, GstElement *probe, const QString &speakerDescription)
{
    GstElement *replacement = GstSupport::elementFromDescription(speakerDescription);
    if (!replacement)
        return;
    // Started before it is linked: a device that cannot play is found out here, and the one playing now
    // stays.
    gst_bin_add(GST_BIN(pipeline), replacement);
    if (!gst_element_sync_state_with_parent(replacement)) {
        qCWarning(lcRtc).noquote() << "The speaker" << speakerDescription << "cannot play; the current one stays";
        gst_element_set_state(replacement, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), replacement);
        return;
    }
    // The mix goes on pushing while the speakers change, and one buffer pushed into the gap (no speaker
    // linked, or one not yet started) would stop the mixer for the rest of the class: the change waits
    // until the probe is between two buffers, in the mixer's thread or at once here.
    struct Swap
    {
        GstBin *pipeline;
        GstElement *replacement;
    };
    auto *swap = new Swap{GST_BIN(gst_object_ref(pipeline)), GST_ELEMENT(gst_object_ref(replacement))};
    GstPad *probeSource = gst_element_get_static_pad(probe, "src");
    gst_pad_add_probe(
        probeSource, GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad *pad, GstPadProbeInfo *, gpointer data) {
            const auto *swap = static_cast<Swap *>(data);
            if (GstPad *peer = gst_pad_get_peer(pad)) {
                GstElement *old = gst_pad_get_parent_element(peer);
                gst_pad_unlink(pad, peer);
                gst_object_unref(peer);
                if (old) {
                    gst_element_set_state(old, GST_STATE_NULL);
                    gst_bin_remove(swap->pipeline, old);
                    gst_object_unref(old);
                }
            }
            GstPad *sink = gst_element_get_static_pad(swap->replacement, "sink");
            if (!sink || gst_pad_link(pad, sink) != GST_PAD_LINK_OK)
                qCWarning(lcRtc) << "Cannot link the new speaker";
            if (sink)
                gst_object_unref(sink);
            return GST_PAD_PROBE_REMOVE;
        },
        swap,
        [](gpointer data) {
            auto *swap = static_cast<Swap *>(data);
            gst_object_unref(swap->replacement);
            gst_object_unref(swap->pipeline);
            delete swap;
        });
    gst_object_unref(probeSource);
}

GstElement *Playback::startCapture(const QString &microphoneDescription, const AudioFormat &format)
{
    if (!isBuilt() || m_captureOutput)
        return nullptr;
    // The queue takes the samples off the microphone's thread at once: processing and encoding them there
    // made it miss the sound server's deliveries under load.
    const QString description =
        QStringLiteral("queue max-size-buffers=0 max-size-bytes=0 max-size-time=%1 ! audioconvert ! "
                       "audioresample ! %2 ! %3appsink name=capture sync=false async=false")
            .arg(CaptureQueueNs)
            .arg(captureCaps(format.channels), voiceProcessingDescription(format, m_probeName));
    GError *error = nullptr;
    GstElement *capture = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (!capture) {
        qCWarning(lcRtc) << "The recording cannot be built:" << (error ? error->message : "unknown");
        g_clear_error(&error);
        return nullptr;
    }
    g_clear_error(&error);

    GstElement *output = gst_element_factory_make("appsrc", "recorded");
    GstCaps *caps = gst_caps_from_string(captureCaps(format.channels).toUtf8().constData());
    g_object_set(output, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "max-bytes", CaptureOutputBytes,
                 "min-latency", gint64(0), "max-latency", gint64(-1), nullptr);
    gst_caps_unref(caps);
    GstSupport::setPropertyIfPresent(output, "leaky-type", "downstream");
    m_captureOutput = GST_ELEMENT(gst_object_ref_sink(output));

    // The streaming thread may still deliver while this object is gone and the pipeline stops: it knows
    // only the output (its own reference) and the pipeline, which outlives its elements.
    struct Target
    {
        GstElement *output;
        GstElement *pipeline;
    };
    GstElement *sink = gst_bin_get_by_name(GST_BIN(capture), "capture");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *appsink, gpointer data) {
        const auto *target = static_cast<const Target *>(data);
        if (GstSample *sample = gst_app_sink_pull_sample(appsink)) {
            deliverCaptured(target->output, target->pipeline, gst_sample_get_buffer(sample));
            gst_sample_unref(sample);
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                               new Target{GST_ELEMENT(gst_object_ref(m_captureOutput)), m_pipeline}, [](gpointer data) {
                                   auto *target = static_cast<Target *>(data);
                                   gst_object_unref(target->output);
                                   delete target;
                               });
    gst_object_unref(sink);

    // A microphone that fails (unplugged while it records) ends its stream; the recording goes on with the
    // next one chosen, which an end that reached the encoder's side would refuse.
    GstPad *recordingInput = gst_element_get_static_pad(capture, "sink");
    gst_pad_add_probe(
        recordingInput, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer) {
            return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP
                                                                                   : GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(recordingInput);
    gst_element_set_name(capture, "recording");
    gst_bin_add(GST_BIN(m_pipeline), capture);
    gst_element_sync_state_with_parent(capture);
    if (!replaceMicrophone(microphoneDescription))
        qCWarning(lcRtc).noquote() << "The microphone" << microphoneDescription << "cannot record; nothing is sent";
    return GST_ELEMENT(gst_object_ref(m_captureOutput));
}

// Streaming thread. Both pipelines run on the system clock, so a sample's time here becomes the sending
// pipeline's time exactly: stamping on arrival would hand the encoder the processing's jitter.
void Playback::deliverCaptured(GstElement *output, GstElement *pipeline, GstBuffer *buffer)
{
    GstState state = GST_STATE_NULL;
    gst_element_get_state(output, &state, nullptr, 0);
    if (!buffer || state != GST_STATE_PLAYING || !GST_BUFFER_PTS_IS_VALID(buffer))
        return;
    const GstClockTime clockTime = GST_BUFFER_PTS(buffer) + gst_element_get_base_time(pipeline);
    const GstClockTime sendingBase = gst_element_get_base_time(output);
    if (clockTime < sendingBase)
        return;                                // recorded before the sending pipeline started
    GstBuffer *copy = gst_buffer_copy(buffer); // the memory is shared, not copied
    GST_BUFFER_PTS(copy) = clockTime - sendingBase;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(output), copy);
}

bool Playback::replaceMicrophone(const QString &microphoneDescription)
{
    if (!m_pipeline)
        return false;
    auto replaced = std::make_shared<std::atomic_bool>(false);
    auto *pipeline = GST_ELEMENT(gst_object_ref(m_pipeline));
    const bool answered = m_calls->run(
        [pipeline, microphoneDescription, replaced] {
            *replaced = swapMicrophone(pipeline, microphoneDescription);
            gst_object_unref(pipeline);
        },
        SoundServerWaitMs);
    if (!answered)
        qCWarning(lcRtc) << "The sound server does not answer; the microphone changes when it does";
    return *replaced;
}

// Sound server's thread.
bool Playback::swapMicrophone(GstElement *pipeline, const QString &microphoneDescription)
{
    GstElement *recording = gst_bin_get_by_name(GST_BIN(pipeline), "recording");
    if (!recording)
        return false;
    gst_object_unref(recording); // the pipeline keeps it
    GstElement *replacement = GstSupport::elementFromDescription(microphoneDescription);
    if (!replacement)
        return false;
    gst_object_ref_sink(replacement);
    // Opened before the current one goes: a device that is gone since it was listed fails here.
    if (gst_element_set_state(replacement, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(replacement, GST_STATE_NULL);
        gst_object_unref(replacement);
        return false;
    }
    // The current microphone is whatever feeds the recording.
    GstElement *current = nullptr;
    GstPad *input = gst_element_get_static_pad(recording, "sink");
    if (GstPad *peer = gst_pad_get_peer(input)) {
        current = gst_pad_get_parent_element(peer);
        gst_object_unref(peer);
    }
    gst_object_unref(input);
    const bool replaced = GstSupport::replaceSource(GST_BIN(pipeline), current, replacement, recording);
    if (current)
        gst_object_unref(current);
    gst_object_unref(replacement); // the pipeline holds it
    return replaced;
}

QJsonObject Playback::voiceProcessing() const
{
    gboolean echoCancellation = FALSE;
    gboolean noiseSuppression = FALSE;
    gboolean gainControl = FALSE;
    gboolean highPassFilter = FALSE;
    if (GstElement *voice = m_pipeline ? gst_bin_get_by_name(GST_BIN(m_pipeline), "voice") : nullptr) {
        g_object_get(voice, "echo-cancel", &echoCancellation, "noise-suppression", &noiseSuppression, "gain-control",
                     &gainControl, "high-pass-filter", &highPassFilter, nullptr);
        gst_object_unref(voice);
    }
    return {{QStringLiteral("echoCancellation"), bool(echoCancellation)},
            {QStringLiteral("noiseSuppression"), bool(noiseSuppression)},
            {QStringLiteral("gainControl"), bool(gainControl)},
            {QStringLiteral("highPassFilter"), bool(highPassFilter)}};
}
