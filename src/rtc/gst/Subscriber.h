#pragma once

// Engine thread. The connection that receives one remote participant: the server's offer answered, then a
// decoding branch per received stream, its video into a frame sink and its audio into the shared playback.

#include "VideoFrameSink.h"
#include "WebRtcConnection.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

typedef struct _GstPad GstPad;
typedef struct _GstBuffer GstBuffer;

// The answer with our report SSRC named on its video section. Janus reads a report as the stream's whose SSRC
// sends it, else as the stream of its first report block, and a receive-only answer names no SSRC: it dropped
// the reports that carry our requests for lost packets and key frames (they have no report block), and took
// the others for the audio's as often as not, so it measured no round trip for the video, without which it
// keeps nothing to send again.
QString withReportSsrc(const QString &answer, quint32 ssrc, const QString &cname);

class Subscriber : public WebRtcConnection
{
public:
    // Streaming threads: mono 48 kHz float samples of the received audio, before the volume.
    using AudioTap = std::function<void(quint64 uid, const float *samples, int count)>;

    struct Output
    {
        GstElement *playbackInput = nullptr; // where the received audio goes (taken over: the reference is ours)
        double volume = 1.0;
        AudioTap audioTap;
    };

    Subscriber(EngineThread &thread, quint64 uid, Output output, VideoFrameSink::Callbacks video);
    ~Subscriber() override;

    // Any thread: the video codecs we can decode here, by the media server's names ("vp8", "vp9", "h264").
    static QStringList decodableVideoCodecs();
    // Streaming thread: sets up the jitter buffer of one received stream, video or audio.
    static void setUpJitterBuffer(GstElement *jitterBuffer, bool video);

    quint64 uid() const { return m_uid; }
    quint64 handleId() const { return m_handleId; }
    void setHandleId(quint64 handleId) { m_handleId = handleId; }
    void setVolume(double volume);
    // The video packets lost on the way since the start: had back from a resend, and lost for good.
    struct VideoRepairs
    {
        quint64 repaired = 0;
        quint64 lost = 0;
    };
    VideoRepairs videoRepairs() const;

protected:
    QString prepareAnswer(const QString &sdp) override;

private:
    static void padAdded(GstElement *webrtc, GstPad *pad, void *self);
    static void jitterBufferAdded(GstElement *rtpbin, GstElement *jitterBuffer, unsigned session, unsigned ssrc,
                                  void *self);
    void linkStream(GstPad *pad);
    void toPlayback(GstBuffer *buffer) const;

    quint64 m_uid = 0;
    quint64 m_handleId = 0;
    Output m_output;
    VideoFrameSink m_video;
    std::mutex m_mutex; // m_output.volume and the audio branch's elements, set on the engine thread and
                        // read where the stream is linked
    GstElement *m_volume = nullptr;
};
