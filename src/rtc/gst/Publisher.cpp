#include "Publisher.h"

#include "GstSupport.h"
#include "Logging.h"

#include <QJsonObject>
#include <QRandomGenerator>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

namespace {
constexpr int VideoPayload = 96;
constexpr int AudioPayload = 111;
// Received packets wait this long for reordering; the publisher receives only control packets.
constexpr int JitterBufferMs = 50;

unsigned newSsrc()
{
    return QRandomGenerator::global()->bounded(1u, 0x7fffffffu);
}

// The raw video the encoder gets; without a size, the source's own (a shared screen area). Any rate up to the
// configured one: a slower camera is sent at its own.
QString videoCaps(QSize size, int framesPerSecond)
{
    QString caps =
        QStringLiteral("video/x-raw,framerate=(fraction)[0/1,%1/1],pixel-aspect-ratio=1/1").arg(framesPerSecond);
    if (size.isValid())
        caps += QStringLiteral(",width=%1,height=%2").arg(size.width()).arg(size.height());
    return caps;
}

// The media after the sources. The RTP caps name everything the server checks: without the ssrc it drops
// the video, and without the Opus channel count it refuses the audio section.
// The VP8 encoder is set as browsers set theirs for a camera: real time at a fixed speed (a positive cpu-used
// lets libvpx slow down to fill half of each frame's time when the machine seems to allow it), unchanged
// blocks skipped, one thread and no error-resilient mode for a single layer.
QString mediaDescription(const Publisher::Media &media, unsigned videoSsrc, unsigned audioSsrc)
{
    const VideoFormat &format = media.video;
    const AudioFormat &audio = media.audio;
    // The recorded sound comes in at audioin; a video-only sender (a test standing for a browser with its
    // microphone off) has no audio section at all.
    const QString audioBranch =
        !media.sendAudio
            ? QString()
            : QStringLiteral("audioconvert name=audioin ! audioresample ! "
                             "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=%1 ! "
                             "volume name=recordvolume ! volume name=mute ! "
                             "opusenc name=audioencoder frame-size=10 bitrate=%2 inband-fec=%3 "
                             "packet-loss-percentage=%4 audio-type=%5 ! rtpopuspay mtu=1200 ! "
                             "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=%7,"
                             "encoding-params=(string)2,ssrc=(uint)%8 ! webrtc.sink_1")
                  .arg(audio.channels)
                  .arg(audio.bitrateKbps * 1000)
                  .arg(audio.inbandFec ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(0) // sized to the loss measured once the server reports
                  .arg(audio.music ? QStringLiteral("generic") : QStringLiteral("voice"))
                  .arg(AudioPayload)
                  .arg(audioSsrc);
    return QStringLiteral(
               "%1 ! "
               "valve name=videovalve ! tee name=videotee "
               "videotee. ! queue max-size-buffers=1 leaky=downstream ! "
               "vp8enc name=videoencoder deadline=1 cpu-used=-6 static-threshold=1 threads=1 keyframe-max-dist=60 "
               "lag-in-frames=0 end-usage=cbr target-bitrate=%2 ! rtpvp8pay picture-id-mode=15-bit mtu=1200 ! "
               "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=%4,ssrc=(uint)%5 ! "
               "webrtc.sink_0 "
               "videotee. ! queue max-size-buffers=1 leaky=downstream ! %6 %7")
        .arg(Publisher::videoShaping(format.size, format.framesPerSecond))
        .arg(format.bitrateKbps * 1000)
        .arg(VideoPayload)
        .arg(videoSsrc)
        .arg(VideoFrameSink::description(QStringLiteral("preview")), audioBranch);
}
} // namespace

// Frames are only ever dropped: a videorate that may repeat them copies every frame it passes on, even at an
// unchanged rate, and each copy is a fresh mapping of the frame's size.
QString Publisher::videoShaping(QSize size, int framesPerSecond)
{
    return QStringLiteral("videoconvert name=videoin ! videoscale ! videorate name=videorate drop-only=true "
                          "max-rate=%1 ! capsfilter name=videocaps caps=\"%2\"")
        .arg(framesPerSecond)
        .arg(videoCaps(size, framesPerSecond));
}

Publisher::Publisher(EngineThread &thread, const Media &media, GstElement *videoSource, GstElement *audioSource,
                     VideoFrameSink::Callbacks preview)
    : Publisher(thread, media, videoSource, audioSource, std::move(preview), newSsrc(), newSsrc())
{
}

Publisher::Publisher(EngineThread &thread, const Media &media, GstElement *videoSource, GstElement *audioSource,
                     VideoFrameSink::Callbacks preview, unsigned videoSsrc, unsigned audioSsrc)
    : WebRtcConnection(thread, QStringLiteral("publisher"), JitterBufferMs,
                       mediaDescription(media, videoSsrc, audioSsrc)),
      m_preview(std::move(preview)), m_videoSsrc(videoSsrc), m_audioSsrc(audioSsrc)
{
    if (videoSource)
        gst_object_ref_sink(videoSource);
    if (audioSource)
        gst_object_ref_sink(audioSource);
    m_built =
        isValid() && videoSource && (audioSource || !media.sendAudio) &&
        GstSupport::replaceSource(GST_BIN(pipeline()), nullptr, videoSource, byName("videoin")) &&
        (!audioSource || GstSupport::replaceSource(GST_BIN(pipeline()), nullptr, audioSource, byName("audioin"))) &&
        m_preview.attach(byName("preview"));
    if (m_built) {
        m_videoSource = videoSource;
        injectLoss(media.loss);
    }
    g_clear_object(&videoSource); // the pipeline holds them now
    g_clear_object(&audioSource);
    if (!m_built) {
        qCWarning(lcRtc) << "The sending media could not be built";
        return;
    }
    // Never a device's clock: a camera or microphone that is changed would take the pipeline's clock with it
    // and stop everything sent; and the recorded sound comes timed on the system clock.
    GstSupport::useSystemClock(pipeline());

    // Send only, unless the server echoes our media back.
    if (media.echo)
        g_signal_connect(webrtc(), "pad-added", G_CALLBACK(&Publisher::onEchoPad), this);
    const auto direction =
        media.echo ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
    GArray *transceivers = nullptr;
    g_signal_emit_by_name(webrtc(), "get-transceivers", &transceivers);
    for (guint i = 0; transceivers && i < transceivers->len; ++i) {
        GstWebRTCRTPTransceiver *transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver *, i);
        g_object_set(transceiver, "direction", direction, nullptr);
    }
    if (transceivers)
        g_array_unref(transceivers);
    // Video only: the server asks again for no audio packet; Opus's FEC and concealment cover those.
    GstPad *videoPad = gst_element_get_static_pad(webrtc(), "sink_0");
    GstWebRTCRTPTransceiver *video = nullptr;
    if (videoPad)
        g_object_get(videoPad, "transceiver", &video, nullptr);
    if (video)
        enableRetransmission(video);
    g_clear_object(&video);
    g_clear_object(&videoPad);
}

// Streaming thread. The echoed packets only need to be counted, which webrtcbin's statistics do; a pad left
// unlinked would stop the pipeline.
void Publisher::onEchoPad(GstElement *webrtc, GstPad *pad, void *)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    gst_bin_add(GST_BIN(pipeline), sink);
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    gst_element_sync_state_with_parent(sink);
    gst_object_unref(pipeline);
}

Publisher::~Publisher()
{
    stop();
}

bool Publisher::replaceVideoSource(GstElement *source)
{
    if (!source)
        return false;
    const bool replaced = GstSupport::replaceSource(GST_BIN(pipeline()), m_videoSource, source, byName("videoin"));
    m_videoSource = source;
    return replaced;
}

void Publisher::setVideoShape(QSize size, int framesPerSecond, int bitrateKbps)
{
    if (GstElement *rate = byName("videorate"))
        g_object_set(rate, "max-rate", framesPerSecond, nullptr);
    if (GstElement *filter = byName("videocaps")) {
        GstCaps *caps = gst_caps_from_string(videoCaps(size, framesPerSecond).toUtf8().constData());
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    if (GstElement *encoder = byName("videoencoder"))
        g_object_set(encoder, "target-bitrate", bitrateKbps * 1000, nullptr);
}

QJsonObject Publisher::audioFormat() const
{
    QJsonObject format;
    GstElement *encoder = byName("audioencoder");
    if (!encoder)
        return format;
    int bitrate = 0;
    gboolean fec = FALSE;
    int lossPercent = 0;
    g_object_get(encoder, "bitrate", &bitrate, "inband-fec", &fec, "packet-loss-percentage", &lossPercent, nullptr);
    format.insert(QStringLiteral("bitrate"), bitrate);
    format.insert(QStringLiteral("inbandFec"), bool(fec));
    format.insert(QStringLiteral("fecLossPercent"), lossPercent);
    GstPad *pad = gst_element_get_static_pad(encoder, "sink");
    if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        int rate = 0;
        int channels = 0;
        gst_structure_get_int(s, "rate", &rate);
        gst_structure_get_int(s, "channels", &channels);
        format.insert(QStringLiteral("rate"), rate);
        format.insert(QStringLiteral("channels"), channels);
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
    return format;
}

void Publisher::setVideoEnabled(bool enabled)
{
    if (GstElement *valve = byName("videovalve"))
        g_object_set(valve, "drop", gboolean(!enabled), nullptr);
    if (enabled) {
        m_preview.reset();
        // Receivers need a key frame to show anything again.
        if (GstElement *encoder = byName("videoencoder")) {
            GstPad *pad = gst_element_get_static_pad(encoder, "src");
            gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
            gst_object_unref(pad);
        }
    }
}

void Publisher::setAudioMuted(bool muted)
{
    if (GstElement *mute = byName("mute"))
        g_object_set(mute, "mute", gboolean(muted), nullptr);
}

void Publisher::setAudioLossPercent(int percent)
{
    if (GstElement *encoder = byName("audioencoder"))
        g_object_set(encoder, "packet-loss-percentage", qBound(0, percent, 100), nullptr);
}

void Publisher::setRecordingVolume(double volume)
{
    if (GstElement *element = byName("recordvolume"))
        g_object_set(element, "volume", volume, nullptr);
}
