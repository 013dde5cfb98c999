#pragma once

// Engine thread. Our one sending connection: the camera, the recorded sound (from the playback's pipeline,
// where the microphone is), the local preview, the VP8 and Opus encoders and webrtcbin. The camera is swapped
// in place, video is stopped with a valve and audio muted with a volume, so none of these needs a new offer.

#include "MediaFormats.h"
#include "VideoFrameSink.h"
#include "WebRtcConnection.h"

#include <memory>

class QJsonObject;
typedef struct _GstPad GstPad;

class Publisher : public WebRtcConnection
{
public:
    struct Media
    {
        VideoFormat video;
        AudioFormat audio;
        std::shared_ptr<const InjectedLoss> loss; // tests: a lossy path
        bool sendAudio = true;                    // tests: false sends video only (no audio source is then given)
        // The network test: the server sends our media back on this connection, and the echo is only counted.
        bool echo = false;
    };

    // The sources are taken over (floating references are sunk). preview gets the local frames.
    Publisher(EngineThread &thread, const Media &media, GstElement *videoSource, GstElement *audioSource,
              VideoFrameSink::Callbacks preview);
    ~Publisher() override;

    // The raw video from the source (linked to "videoin") to the encoder: converted, scaled to size (invalid:
    // the source's own) and sent at the source's rate but never above framesPerSecond.
    static QString videoShaping(QSize size, int framesPerSecond);

    bool isBuilt() const { return m_built; }
    bool replaceVideoSource(GstElement *source);
    // The sent video's size (invalid: the source's own), rate and bit rate; receivers see a size change.
    void setVideoShape(QSize size, int framesPerSecond, int bitrateKbps);
    void setVideoEnabled(bool enabled);
    void setAudioMuted(bool muted);
    // What the Opus encoder sizes its in-band FEC for: the loss the server reports of our packets.
    void setAudioLossPercent(int percent);
    void setRecordingVolume(double volume); // 1.0 unchanged

    unsigned videoSsrc() const { return m_videoSsrc; }
    unsigned audioSsrc() const { return m_audioSsrc; }
    // The audio encoder's input format and settings ("rate", "channels", "bitrate", "inbandFec",
    // "fecLossPercent").
    QJsonObject audioFormat() const;

private:
    static void onEchoPad(GstElement *webrtc, GstPad *pad, void *self);
    Publisher(EngineThread &thread, const Media &media, GstElement *videoSource, GstElement *audioSource,
              VideoFrameSink::Callbacks preview, unsigned videoSsrc, unsigned audioSsrc);

    VideoFrameSink m_preview;
    GstElement *m_videoSource = nullptr;
    unsigned m_videoSsrc = 0;
    unsigned m_audioSsrc = 0;
    bool m_built = false;
};
