#include "Playback.h"

#include "GstSupport.h"
#include "Logging.h"

#include <atomic>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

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

Playback::Playback(const QString &speakerDescription) : m_probeName(newProbeName())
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
    stop();
    for (auto &[uid, source] : m_inputs)
        gst_object_unref(source);
    if (m_pipeline)
        gst_object_unref(m_pipeline);
}

bool Playback::play()
{
    return isBuilt() && gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void Playback::stop()
{
    if (m_pipeline)
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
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
    GstElement *replacement = GstSupport::elementFromDescription(speakerDescription);
    if (!replacement)
        return;
    // Started before it is linked: a device that cannot play is found out here, and the one playing now
    // stays.
    gst_bin_add(GST_BIN(m_pipeline), replacement);
    if (!gst_element_sync_state_with_parent(replacement)) {
        qCWarning(lcRtc).noquote() << "The speaker" << speakerDescription << "cannot play; the current one stays";
        gst_element_set_state(replacement, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), replacement);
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
    auto *swap = new Swap{GST_BIN(gst_object_ref(m_pipeline)), GST_ELEMENT(gst_object_ref(replacement))};
    GstPad *probeSource = gst_element_get_static_pad(m_probe, "src");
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
