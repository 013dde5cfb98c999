#include "Publisher.h"

#include "GstSupport.h"
#include "Logging.h"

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

// The media after the sources. The RTP caps name everything the server checks: without the ssrc it drops
// the video, and without the Opus channel count it refuses the audio section.
QString mediaDescription(const VideoFormat &format, unsigned videoSsrc, unsigned audioSsrc)
{
    return QStringLiteral(
               "videoconvert name=videoin ! videoscale ! videorate ! "
               "video/x-raw,width=%1,height=%2,framerate=%3/1,pixel-aspect-ratio=1/1 ! valve name=videovalve ! "
               "tee name=videotee "
               "videotee. ! queue max-size-buffers=1 leaky=downstream ! "
               "vp8enc name=videoencoder deadline=1 cpu-used=8 threads=1 error-resilient=partitions "
               "keyframe-max-dist=60 "
               "lag-in-frames=0 end-usage=cbr target-bitrate=%4 ! rtpvp8pay picture-id-mode=15-bit mtu=1200 ! "
               "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=%5,ssrc=(uint)%6 ! "
               "webrtc.sink_0 "
               "videotee. ! queue max-size-buffers=1 leaky=downstream ! %7 "
               "audioconvert name=audioin ! audioresample ! audio/x-raw,rate=48000,channels=1 ! "
               "volume name=recordvolume ! volume name=mute ! "
               "opusenc frame-size=10 bitrate=64000 ! rtpopuspay mtu=1200 ! "
               "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=%8,"
               "encoding-params=(string)2,ssrc=(uint)%9 ! webrtc.sink_1")
        .arg(format.size.width())
        .arg(format.size.height())
        .arg(format.framesPerSecond)
        .arg(format.bitrateKbps * 1000)
        .arg(VideoPayload)
        .arg(videoSsrc)
        .arg(VideoFrameSink::description(QStringLiteral("preview")))
        .arg(AudioPayload)
        .arg(audioSsrc);
}
} // namespace

Publisher::Publisher(EngineThread &thread, const VideoFormat &format, GstElement *videoSource, GstElement *audioSource,
                     VideoFrameSink::Callbacks preview)
    : Publisher(thread, format, videoSource, audioSource, std::move(preview), newSsrc(), newSsrc())
{
}

Publisher::Publisher(EngineThread &thread, const VideoFormat &format, GstElement *videoSource, GstElement *audioSource,
                     VideoFrameSink::Callbacks preview, unsigned videoSsrc, unsigned audioSsrc)
    : WebRtcConnection(thread, QStringLiteral("publisher"), JitterBufferMs,
                       mediaDescription(format, videoSsrc, audioSsrc)),
      m_preview(std::move(preview)), m_videoSsrc(videoSsrc), m_audioSsrc(audioSsrc)
{
    if (videoSource)
        gst_object_ref_sink(videoSource);
    if (audioSource)
        gst_object_ref_sink(audioSource);
    m_built = isValid() && videoSource && audioSource &&
              GstSupport::replaceSource(GST_BIN(pipeline()), nullptr, videoSource, byName("videoin")) &&
              GstSupport::replaceSource(GST_BIN(pipeline()), nullptr, audioSource, byName("audioin")) &&
              m_preview.attach(byName("preview"));
    if (m_built) {
        m_videoSource = videoSource;
        m_audioSource = audioSource;
    }
    g_clear_object(&videoSource); // the pipeline holds them now
    g_clear_object(&audioSource);
    if (!m_built) {
        qCWarning(lcRtc) << "The sending media could not be built";
        return;
    }

    // Send only; the server sends nothing back on this connection.
    GArray *transceivers = nullptr;
    g_signal_emit_by_name(webrtc(), "get-transceivers", &transceivers);
    for (guint i = 0; transceivers && i < transceivers->len; ++i) {
        GstWebRTCRTPTransceiver *transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver *, i);
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
    }
    if (transceivers)
        g_array_unref(transceivers);
}

Publisher::~Publisher()
{
    stop();
}

void Publisher::replaceVideoSource(GstElement *source)
{
    if (!source)
        return;
    GstSupport::replaceSource(GST_BIN(pipeline()), m_videoSource, source, byName("videoin"));
    m_videoSource = source;
}

void Publisher::replaceAudioSource(GstElement *source)
{
    if (!source)
        return;
    GstSupport::replaceSource(GST_BIN(pipeline()), m_audioSource, source, byName("audioin"));
    m_audioSource = source;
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

void Publisher::setRecordingVolume(double volume)
{
    if (GstElement *element = byName("recordvolume"))
        g_object_set(element, "volume", volume, nullptr);
}
