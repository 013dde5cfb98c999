#include "Subscriber.h"

#include "Logging.h"

#include <QRegularExpression>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace {
// Received packets wait this long for reordering: short, since players cannot play together across a
// long delay.
constexpr int JitterBufferMs = 50;
// Video waits longer for what is lost: the server asks the sender again about 170 ms after a loss, and a
// frame that misses a packet stops the picture until the next key frame. The audio does not wait for it:
// the video's sink does not synchronise, so the pipeline's latency stays the audio's.
constexpr int VideoJitterBufferMs = 250;
// The video's jitter buffer hands its first packets on once this many have come in a row, instead of holding
// the first one for its whole wait: a key frame comes as a burst of packets, and the first picture of a join
// would otherwise come the wait's 250 ms late.
constexpr unsigned VideoFastStartPackets = 3;
// Our reports: rtpsession spaces them by the bandwidth it assumes (64 kbit/s: a third of a second here), lets a
// request for a lost packet out early once per such space only, drops the rest at their deadline, and each
// early one puts the next full report off. With a wide budget the requests go out at once, and full reports
// (the server's round trip, our losses) come at the minimum interval.
constexpr double ReportBudgetBitsPerSecond = 500000;
constexpr guint64 FullReportIntervalNs = 250 * GST_MSECOND;

// Streaming thread. Whether the remote description sends this ssrc as video.
bool isVideoSsrc(GstElement *webrtc, guint ssrc)
{
    GstWebRTCSessionDescription *remote = nullptr;
    g_object_get(webrtc, "remote-description", &remote, nullptr);
    bool video = false;
    for (guint i = 0; remote && !video && i < gst_sdp_message_medias_len(remote->sdp); ++i) {
        const GstSDPMedia *media = gst_sdp_message_get_media(remote->sdp, i);
        if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0)
            continue;
        for (guint j = 0; !video && j < gst_sdp_media_attributes_len(media); ++j) {
            const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(media, j);
            video = g_strcmp0(attribute->key, "ssrc") == 0 && attribute->value &&
                    g_ascii_strtoull(attribute->value, nullptr, 10) == ssrc;
        }
    }
    if (remote)
        gst_webrtc_session_description_free(remote);
    return video;
}

// How each video codec is decoded: its name on the media server, its RTP encoding name, the decoder
// factories of which one is enough, and the chain up to the decoded frames.
struct VideoDecoding
{
    const char *codec;
    const char *encodingName;
    QStringList decoders;
    const char *chain; // %1: the decoder found
};
const QList<VideoDecoding> &videoDecodings()
{
    static const QList<VideoDecoding> decodings{
        {"vp8", "VP8", {QStringLiteral("vp8dec")}, "rtpvp8depay request-keyframe=true wait-for-keyframe=true ! %1"},
        {"vp9", "VP9", {QStringLiteral("vp9dec")}, "rtpvp9depay request-keyframe=true wait-for-keyframe=true ! %1"},
        {"h264",
         "H264",
         {QStringLiteral("openh264dec"), QStringLiteral("avdec_h264")},
         "rtph264depay request-keyframe=true wait-for-keyframe=true ! h264parse ! %1"},
    };
    return decodings;
}

QString installedFactory(const QStringList &names)
{
    for (const QString &name : names) {
        if (GstElementFactory *factory = gst_element_factory_find(name.toUtf8().constData())) {
            gst_object_unref(factory);
            return name;
        }
    }
    return {};
}

// The chain that decodes a received video stream, or none for a codec we cannot decode.
QString videoDecodingChain(const QString &encodingName)
{
    for (const VideoDecoding &decoding : videoDecodings()) {
        if (encodingName.compare(QLatin1String(decoding.encodingName), Qt::CaseInsensitive) != 0)
            continue;
        const QString decoder = installedFactory(decoding.decoders);
        return decoder.isEmpty() ? QString() : QString::fromLatin1(decoding.chain).arg(decoder);
    }
    return {};
}
} // namespace

QStringList Subscriber::decodableVideoCodecs()
{
    static const QStringList codecs = [] {
        QStringList found;
        for (const VideoDecoding &decoding : videoDecodings()) {
            if (!installedFactory(decoding.decoders).isEmpty())
                found.append(QString::fromLatin1(decoding.codec));
        }
        return found;
    }();
    return codecs;
}

QString withReportSsrc(const QString &answer, quint32 ssrc, const QString &cname)
{
    static const QRegularExpression video(QStringLiteral("^m=video "), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch found = video.match(answer);
    if (!found.hasMatch())
        return answer;
    static const QRegularExpression nextSection(QStringLiteral("^m="), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch next = nextSection.match(answer, found.capturedEnd());
    QString edited = answer;
    qsizetype end = next.hasMatch() ? next.capturedStart() : edited.size();
    if (!edited.left(end).endsWith(QLatin1Char('\n'))) {
        edited.insert(end, QStringLiteral("\r\n"));
        end += 2;
    }
    edited.insert(end, QStringLiteral("a=ssrc:%1 cname:%2\r\n").arg(ssrc).arg(cname));
    return edited;
}

Subscriber::Subscriber(EngineThread &thread, quint64 uid, Output output, VideoFrameSink::Callbacks video)
    : WebRtcConnection(thread, QStringLiteral("subscriber-%1").arg(uid), JitterBufferMs), m_uid(uid),
      m_output(std::move(output)), m_video(std::move(video))
{
    if (!isValid())
        return;
    g_signal_connect(webrtc(), "pad-added", G_CALLBACK(&Subscriber::padAdded), this);
    if (GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(webrtc()), "rtpbin")) {
        g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(&Subscriber::jitterBufferAdded), this);
        gst_object_unref(rtpbin);
    }
    // Made before the offer comes, so that its video is taken by a transceiver that asks for what is lost: the
    // answer then accepts the server's retransmissions. Audio is not asked for again: the server's answer to
    // one request is for one stream only, Opus's FEC and concealment cover audio, and a late packet is no use.
    for (const char *media : {"video", "audio"}) {
        GstCaps *caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, media, nullptr);
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_signal_emit_by_name(webrtc(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                              &transceiver);
        gst_caps_unref(caps);
        if (transceiver && g_str_equal(media, "video"))
            enableRetransmission(transceiver);
        g_clear_object(&transceiver);
    }
}

Subscriber::~Subscriber()
{
    stop();
    if (m_output.playbackInput)
        gst_object_unref(m_output.playbackInput);
}

// Streaming thread. Runs after webrtcbin's own handler, which in 1.22 gives every jitter buffer of a
// connection the setting of one of its transceivers.
void Subscriber::jitterBufferAdded(GstElement *, GstElement *jitterBuffer, unsigned, unsigned ssrc, void *self)
{
    setUpJitterBuffer(jitterBuffer, isVideoSsrc(static_cast<Subscriber *>(self)->webrtc(), ssrc));
}

void Subscriber::setUpJitterBuffer(GstElement *jitterBuffer, bool video)
{
    g_object_set(jitterBuffer, "do-retransmission", gboolean(video), nullptr);
    if (video)
        g_object_set(jitterBuffer, "latency", guint(VideoJitterBufferMs), "faststart-min-packets",
                     guint(VideoFastStartPackets), nullptr);
}

void Subscriber::padAdded(GstElement *, GstPad *pad, void *self)
{
    if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC)
        static_cast<Subscriber *>(self)->linkStream(pad);
}

void Subscriber::linkStream(GstPad *pad)
{
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *structure = gst_caps_get_structure(caps, 0);
    const QString media = QString::fromUtf8(gst_structure_get_string(structure, "media"));
    const QString encodingName = QString::fromUtf8(gst_structure_get_string(structure, "encoding-name"));
    gst_caps_unref(caps);

    QString description;
    bool video = media == QLatin1String("video");
    if (video) {
        const QString decoding = videoDecodingChain(encodingName);
        if (decoding.isEmpty()) {
            // Only what we decode is asked for; should the server send something else all the same, it is
            // dropped here rather than stopping the participant's sound with it.
            qCWarning(lcRtc).noquote() << name() << "cannot decode" << encodingName << "video; it is not shown";
            description = QStringLiteral("fakesink sync=false async=false");
            video = false;
        } else {
            // A frame that cannot be completed asks the sender for a key frame, from the depayloader and the
            // decoder.
            description = decoding + QStringLiteral(" automatic-request-sync-points=true ! ") +
                          VideoFrameSink::description(QStringLiteral("video"));
        }
    } else if (media == QLatin1String("audio")) {
        std::lock_guard lock(m_mutex);
        description =
            QStringLiteral("rtpopusdepay ! opusdec plc=true use-inband-fec=true ! audioconvert ! audioresample ! "
                           "audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1 ! "
                           "identity name=tap ! volume name=playvolume volume=%1 ! "
                           "appsink name=playout sync=true async=false")
                .arg(m_output.volume);
    } else {
        return;
    }
    GError *error = nullptr;
    GstElement *branch = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (!branch) {
        qCWarning(lcRtc) << "Cannot build the receiving branch:" << (error ? error->message : "unknown");
        g_clear_error(&error);
        return;
    }
    if (video) {
        GstElement *appsink = gst_bin_get_by_name(GST_BIN(branch), "video");
        m_video.attach(appsink);
        gst_object_unref(appsink);
    } else if (media == QLatin1String("audio")) {
        GstElement *tap = gst_bin_get_by_name(GST_BIN(branch), "tap");
        if (m_output.audioTap) {
            GstPad *tapPad = gst_element_get_static_pad(tap, "src");
            gst_pad_add_probe(
                tapPad, GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad *, GstPadProbeInfo *info, gpointer self) {
                    auto *subscriber = static_cast<Subscriber *>(self);
                    GstMapInfo map;
                    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                        subscriber->m_output.audioTap(subscriber->m_uid, reinterpret_cast<const float *>(map.data),
                                                      int(map.size / sizeof(float)));
                        gst_buffer_unmap(buffer, &map);
                    }
                    return GST_PAD_PROBE_OK;
                },
                this, nullptr);
            gst_object_unref(tapPad);
        }
        gst_object_unref(tap);
        // Streaming thread: each decoded buffer goes on to the mix at its time, so the jitter buffer's wait
        // still evens out the network's jitter before the mixer, which cuts what comes late.
        GstElement *playout = gst_bin_get_by_name(GST_BIN(branch), "playout");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink *sink, gpointer self) {
            GstSample *sample = gst_app_sink_pull_sample(sink);
            if (!sample)
                return GST_FLOW_OK;
            static_cast<const Subscriber *>(self)->toPlayback(gst_sample_get_buffer(sample));
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(playout), &callbacks, this, nullptr);
        gst_object_unref(playout);
        std::lock_guard lock(m_mutex);
        m_volume = gst_bin_get_by_name(GST_BIN(branch), "playvolume");
        gst_object_unref(m_volume); // the bin keeps it
    }
    gst_bin_add(GST_BIN(pipeline()), branch);
    GstPad *sink = gst_element_get_static_pad(branch, "sink");
    if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK)
        qCWarning(lcRtc) << "Cannot link a received stream";
    gst_object_unref(sink);
    gst_element_sync_state_with_parent(branch);
}

void Subscriber::setVolume(double volume)
{
    std::lock_guard lock(m_mutex);
    m_output.volume = volume;
    if (m_volume)
        g_object_set(m_volume, "volume", volume, nullptr);
}

// Streaming thread. The playback stamps the samples with its own time as they arrive: this pipeline's
// times mean nothing there.
void Subscriber::toPlayback(GstBuffer *buffer) const
{
    if (!m_output.playbackInput || !buffer)
        return;
    GstBuffer *copy = gst_buffer_copy(buffer); // the memory is shared, not copied
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_FLAG_UNSET(copy, GST_BUFFER_FLAG_DISCONT);
    gst_app_src_push_buffer(GST_APP_SRC(m_output.playbackInput), copy);
}

QString Subscriber::prepareAnswer(const QString &sdp)
{
    GObject *session = rtpSession();
    if (!session)
        return sdp;
    g_object_set(session, "rtcp-fraction", ReportBudgetBitsPerSecond, "rtcp-min-interval", FullReportIntervalNs,
                 nullptr);
    guint ssrc = 0;
    GstStructure *sdes = nullptr;
    g_object_get(session, "internal-ssrc", &ssrc, "sdes", &sdes, nullptr);
    const char *cname = sdes ? gst_structure_get_string(sdes, "cname") : nullptr;
    const QString answer = withReportSsrc(sdp, ssrc, QString::fromUtf8(cname ? cname : "valdrin"));
    if (sdes)
        gst_structure_free(sdes);
    g_object_unref(session);
    return answer;
}

Subscriber::VideoRepairs Subscriber::videoRepairs() const
{
    VideoRepairs repairs;
    forEachRtpElement("rtpjitterbuffer", [&repairs](GstElement *jitterBuffer) {
        gboolean resent = FALSE;
        g_object_get(jitterBuffer, "do-retransmission", &resent, nullptr);
        if (!resent) // only video is asked for again
            return;
        GstStructure *stats = nullptr;
        g_object_get(jitterBuffer, "stats", &stats, nullptr);
        guint64 repaired = 0;
        guint64 lost = 0;
        if (stats && gst_structure_get_uint64(stats, "rtx-success-count", &repaired) &&
            gst_structure_get_uint64(stats, "num-lost", &lost)) {
            repairs.repaired += repaired;
            repairs.lost += lost;
        }
        if (stats)
            gst_structure_free(stats);
    });
    return repairs;
}
