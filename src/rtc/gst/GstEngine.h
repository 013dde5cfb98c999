#pragma once

// The real engine: GStreamer webrtcbin connections to a Janus video room.
//
// Threads and ownership:
// - GUI thread: every RtcEngineKit call, the renderer table's setup, the channel generation counter and the
//   settings the calls change. A call never blocks on the network: it hands its work to the engine thread.
// - Engine thread (EngineThread, a GLib main loop of our own): the signalling session, the publisher, the
//   subscribers, the device monitor and the network test. All of them are made, used and destroyed there.
// - GStreamer streaming threads: only push frames into renderers (thread-safe), count frames and samples for
//   the observers, and hand everything else to the engine thread.
// The only ways across: EngineThread::invoke() towards the engine thread, and RtcEngineKit::postToDelegate()
// (a queued call) towards the GUI thread. Channel events carry their join's generation and are dropped on
// the GUI thread when a leave came in between.

#include "MediaFormats.h"
#include "RtcEngineKit.h"
#include "RtcVideoRendererTable.h"
#include "ScreenCapture.h"
#include "WebRtcConnection.h"

#include <QHash>
#include <QJsonObject>
#include <QRect>
#include <QSet>
#include <QSize>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class EngineThread;
class DeviceList;
class JanusSession;
class Subscriber;
namespace Janus {
struct Message;
}
struct EngineChannel;
class LastmileTest;
class Playback;
class Reconnector;
typedef struct _GSource GSource;

class GstEngine : public RtcEngineKit
{
    Q_OBJECT
public:
    struct Options
    {
        QString serverUrl;        // the media server's WebSocket address
        bool testDevices = false; // list the test camera and test microphone
        QString testPattern = QStringLiteral("ball");
        double toneHz = 440.0;
        QSize videoSize;                    // when set, the video profile's size is not used
        int framesPerSecond = 0;            // when set, the video profile's rate is not used
        bool playAudio = true;              // false: received audio goes to no speaker (it still reaches the tap)
        std::shared_ptr<InjectedLoss> loss; // tests: a lossy path to the server, changed at any time
        bool noiseSuppression = true;       // tests: false keeps it off in every profile, so only the canceller acts
        bool sendAudio = true;              // tests: false sends video only, as a browser with its microphone off
        int requestTimeoutMs = 10000;       // a request to the media server unanswered this long has failed
        int connectionLostAfterMs = 10000;  // a lost connection not back this long is reported as lost
        // Tests: runs on the engine thread as each event of the media server comes in, before it is taken.
        std::function<void()> beforeServerEvent;
    };
    // The options the configuration gives (server address, test devices).
    static Options configuredOptions();
    // Empty when the engine can run here, else a sentence for the user on what is missing.
    static QString unavailableReason();

    explicit GstEngine(const QString &appId, Options options = configuredOptions(), QObject *parent = nullptr);
    // Owners release the engine (RtcEngineKit::release) rather than delete it: one whose thread is still in its
    // work past the end's time-out must not be freed under that thread.
    ~GstEngine() override;

    // Hooks for tools and tests, outside the RtcEngineKit interface; set them before joining. Both are
    // called on streaming threads.
    using AudioTap = std::function<void(quint64 uid, const float *samples, int count)>; // mono, 48 kHz
    using FrameObserver = std::function<void(quint64 uid, const QImage &frame)>;
    void setRemoteAudioTap(AudioTap tap);
    void setRemoteFrameObserver(FrameObserver observer);

    // RtcEngineKit
    bool end() override;
    int enableVideo() override;
    int setVideoProfile(int profile, bool swapWidthAndHeight) override;
    int adjustPlaybackSignalVolume(int volume) override;
    int adjustRecordingSignalVolume(int volume) override;
    int setAudioProfile(int profile, int scenario) override;
    int setupLocalVideo(const RtcVideoCanvas *canvas) override;
    int setupRemoteVideo(const RtcVideoCanvas &canvas) override;
    int setLocalVideoMirrorMode(unsigned mode) override;
    int enableLocalVideo(bool enabled) override;
    int joinChannelByToken(const QString &token, const QString &channelId, const QString &info, quint64 uid,
                           JoinSuccessBlock joinSuccess) override;
    int leaveChannel(std::function<void()> leaveChannelBlock) override;
    int enableLastmileTest() override;
    int disableLastmileTest() override;
    QList<RtcDeviceInfo> enumerateDevices(int type) override;
    int setDevice(int type, const QString &deviceId) override;
    int muteLocalAudioStream(bool mute) override;
    int startScreenCapture(quintptr windowId, int captureFreq, int bitRate, QRect rect) override;
    int stopScreenCapture() override;
    int setSubscribeAllowlist(const QList<quint64> &uids) override;

    // Tests and tools: the sent audio's format as the encoder has it ("rate", "channels", "bitrate",
    // "inbandFec"), read on the engine thread; empty outside a channel.
    void sentAudioFormat(std::function<void(const QJsonObject &format)> done);
    // Tests and tools: what the connections counted since they started: "resent" (packets the server asked for
    // again and we sent again), and per remote uid its video packets lost on the way that a resend repaired
    // ("videoRepaired") and that stayed lost ("videoLost").
    void mediaCounters(std::function<void(const QJsonObject &counters)> done);

private:
    // What the engine thread needs to know of the GUI's settings; copied along with each call.
    struct MediaSettings
    {
        QHash<int, QString> devices; // chosen device per type
        bool localVideoEnabled = true;
        bool audioMuted = false;
        double recordingVolume = 1.0;
        double playbackVolume = 1.0;
        int audioProfile = 0;
        std::optional<ScreenShare> screen; // shared in place of the camera while set
        QSet<quint64> subscribeAllowlist;  // the only participants received (empty: any, up to a limit)
    };

    // GUI thread.
    void postChannelEvent(quint64 generation, std::function<void(RtcEngineDelegate *)> deliver);
    void updateEngineSettings();

    // Streaming threads: the size a participant's frames are wanted at (uid 0: the local preview), none when
    // nothing shows them.
    std::optional<QSize> wantedFrameSize(quint64 generation, quint64 uid, QSize frameSize);

    // Engine thread.
    void startChannel(quint64 generation, const QString &room, const QString &pin, quint64 uid,
                      const VideoFormat &format, JoinSuccessBlock joinSuccess, bool rejoin = false);
    void openSession(quint64 generation);
    void joinRoom(quint64 generation);
    void publisherEvent(quint64 generation, const Janus::Message &event);
    // Our sending connection failed: before the join that fails the join, after it the channel is joined
    // again.
    void connectionBroken(quint64 generation, const QString &reason);
    void interruptChannel(quint64 generation);
    void reportInterrupted(quint64 generation);
    // Hands the live channel to a later turn of the engine thread, which ends its session (and, with
    // stopMedia, stops its pipelines) and lets it go.
    void retireChannel(bool stopMedia);
    // Joins the live channel again later; true when this starts an outage.
    bool rejoinLater(quint64 generation);
    // Ends the channel's session on the server, our participant leaving the room first; the session is
    // kept until the server has heard of it.
    void endSession(EngineChannel &channel);
    // Runs next once every session being ended has ended (at once when none is).
    void whenSessionsEnded(std::function<void()> next);
    void startQualityMonitor(quint64 generation);
    void applyVideoSource();
    void stopChannel();
    EngineChannel *live(quint64 generation) const;
    void failChannel(quint64 generation, int errorCode, const QString &reason);
    void channelJoined(quint64 generation, const QJsonObject &pluginData);
    // Our candidates of a connection go to the server through its handle.
    WebRtcConnection::Callbacks trickleCallbacks(quint64 generation, quint64 handle);
    void publish(quint64 generation);
    void roomEvent(quint64 generation, const QJsonObject &pluginData);
    void subscribe(quint64 generation, quint64 uid);
    // The subscriber of that attempt to receive the participant, or null when it is gone or replaced.
    Subscriber *currentSubscriber(quint64 generation, quint64 uid, quint64 attempt) const;
    // Receiving the participant failed: it is stopped and tried again later while the participant publishes.
    void subscriptionFailed(quint64 generation, quint64 uid, quint64 attempt, const QString &reason);
    void unsubscribe(quint64 generation, quint64 uid);
    int elapsedMs(quint64 generation) const;
    QString speakerDescription() const;
    std::unique_ptr<Playback> startPlayback() const;

    Options m_options;
    std::unique_ptr<EngineThread> m_thread;

    // GUI thread.
    quint64 m_generation = 0;         // channel events of older generations are dropped
    quint64 m_lastmileGeneration = 0; // the same for the network test's samples
    bool m_inChannel = false;
    int m_videoProfile = 0;
    bool m_swapWidthAndHeight = false;
    unsigned m_mirrorMode = RtcVideoMirrorModeDisabled;
    MediaSettings m_settings;

    // Any thread.
    RtcVideoRendererTable m_renderers;
    const std::unique_ptr<DeviceList> m_devices; // started and stopped on the engine thread
    std::mutex m_hookMutex;
    AudioTap m_audioTap;
    FrameObserver m_frameObserver;
    std::atomic_bool m_localVideoShown = true;
    std::atomic<quint64> m_framesGeneration = 0; // frames of another channel are not drawn
    std::thread m_warmUp;
    std::optional<bool> m_ended; // GUI thread: whether end() found every thread ended

    // Engine thread.
    QString m_unavailable; // what is missing for the engine to run, found once GStreamer has started
    MediaSettings m_engineSettings;
    std::shared_ptr<EngineChannel> m_channel;
    std::unique_ptr<LastmileTest> m_lastmile;
    std::unique_ptr<Reconnector> m_reconnector;
    GSource *m_interruptedReports = nullptr;
    quint64 m_outageGeneration = 0; // the channel the reconnection is for
    std::vector<std::unique_ptr<JanusSession>> m_endingSessions;
    std::vector<std::function<void()>> m_afterSessionsEnded;
};
