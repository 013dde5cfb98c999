#pragma once

// Threads: GUI thread only. Every event and the join-success callback is queued on the GUI thread and runs
// later than the call that caused it; frames are painted by a GUI-thread timer into RtcVideoRenderer.

#include "RtcEngineKit.h"
#include "RtcVideoRendererTable.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <functional>

// A remote participant the demo mode brings into every channel the local user joins.
struct SimulatedRemote
{
    quint64 uid = 0;
    QSize size;

    bool operator==(const SimulatedRemote &) const = default;
};

// A deterministic engine without media: it records every call, lists scripted devices, accepts or refuses
// joins as told, delivers scripted last-mile samples and remote participants, and paints a moving test
// pattern for the local user and for each remote participant. Used by the tests and by the demo.
class SimulatedEngine : public RtcEngineKit
{
    Q_OBJECT
public:
    enum class JoinScript
    {
        Invalid,
        Accept,               // the join succeeds a moment later
        Refuse,               // the join call returns joinRefusedResult() and nothing follows
        AcceptWithoutSuccess, // the call returns 0 but the channel is never joined
    };

    // The environment variable of the demo mode: remote participants as "uid[:WIDTHxHEIGHT]" separated by
    // commas, e.g. "1002:640x360,1003:640x480"; they join a moment after each local join.
    static constexpr const char *RemotesEnvironment = "VALDRIN_SIM_REMOTES";
    static QList<SimulatedRemote> parseRemotes(const QString &text);

    explicit SimulatedEngine(const QString &appId, QObject *parent = nullptr);
    ~SimulatedEngine() override;

    // RtcEngineKit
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

    // Every operation called, in order, with its arguments: "setDevice(3,sim-camera-1)".
    QStringList callLog() const { return m_callLog; }
    void clearCallLog() { m_callLog.clear(); }
    // Every event delivered to the delegate so far, in order: "didJoinedOfUid(1002)".
    QStringList eventLog() const { return m_eventLog; }
    void clearEventLog() { m_eventLog.clear(); }

    // Runs the event loop until every queued or delayed event has been delivered (the running last-mile
    // test excepted); false when some are still waiting after the time-out.
    bool deliverPendingEvents(int timeoutMs = 5000);
    int pendingEventCount() const { return m_pendingEvents; }

    // Scripted joins.
    void setJoinScript(JoinScript script) { m_joinScript = script; }
    void setJoinRefusedResult(int result) { m_joinRefusedResult = result; }
    int joinRefusedResult() const { return m_joinRefusedResult; }
    void setJoinDelayMs(int delayMs) { m_joinDelayMs = delayMs; }
    bool isJoined() const { return m_joined; }
    QString channelId() const { return m_channelId; }
    quint64 localUid() const { return m_localUid; }

    // Scripted devices. Each type starts with simulated devices; hot-plug changes the list at once and
    // reports the change a moment later.
    void setDevices(int type, const QList<RtcDeviceInfo> &devices);
    void addDevice(int type, const QString &deviceId, const QString &deviceName);
    void removeDevice(int type, const QString &deviceId);
    QString currentDeviceId(int type) const { return m_currentDevice.value(type); }
    // Not ready: nothing is listed, as the real engine lists nothing before its device monitor started;
    // ready again: the devices are listed and deviceListReady() is emitted.
    using RtcEngineKit::setDeviceListReady;

    // Scripted last-mile test: one sample per interval from the list; after the list its last sample repeats.
    void setLastmileSamples(const QList<unsigned> &samples) { m_lastmileSamples = samples; }
    void setLastmileIntervalMs(int intervalMs) { m_lastmileTimer.setInterval(intervalMs); }
    bool isLastmileTestRunning() const { return m_lastmileTimer.isActive(); }
    // Delivers one sample a moment later while the test runs; dropped when the test is disabled before.
    void deliverLastmileQuality(unsigned quality);

    // Remote participants and network events.
    void addRemoteUser(quint64 uid, QSize size);
    void removeRemoteUser(quint64 uid, int reason = 0);
    void changeRemoteVideoSize(quint64 uid, QSize size);
    QList<quint64> remoteUsers() const { return m_remoteSizes.keys(); }
    // Channel events: dropped when the channel is left before they arrive.
    void deliverNetworkQuality(quint64 uid, unsigned txQuality, unsigned rxQuality);
    void interruptConnection(); // a channel event too
    void loseConnection();      // an interrupted connection that has not come back: a channel event too
    // An error met after the call that caused it, e.g. a join the server refuses later (a join code).
    void deliverError(int errorCode);
    void setDemoRemotes(const QList<SimulatedRemote> &remotes) { m_demoRemotes = remotes; }
    QList<SimulatedRemote> demoRemotes() const { return m_demoRemotes; }

    // The state the operations left. Video (local and remote) is painted only after enableVideo().
    bool isVideoEnabled() const { return m_videoEnabled; }
    int videoProfile() const { return m_videoProfile; }
    int playbackSignalVolume() const { return m_playbackVolume; }
    int recordingSignalVolume() const { return m_recordingVolume; }
    int audioProfile() const { return m_audioProfile; }
    int audioScenario() const { return m_audioScenario; }
    unsigned localVideoMirrorMode() const { return m_mirrorMode; }
    bool isLocalVideoEnabled() const { return m_localVideoEnabled; }
    bool isLocalAudioMuted() const { return m_localAudioMuted; }
    bool isScreenCapturing() const { return m_screenCapturing; }
    QList<quint64> subscribeAllowlist() const { return m_subscribeAllowlist; }
    // As on a desktop whose screen cannot be captured: starting answers with RtcErrorScreenCaptureFailed.
    void setScreenCaptureFails(bool fails) { m_screenCaptureFails = fails; }
    int screenCaptureFrequency() const { return m_screenCaptureFrequency; }
    QSize localVideoSize() const { return m_localVideoSize; }
    void setLocalVideoSize(QSize size) { m_localVideoSize = size; }
    const RtcVideoRendererTable &renderers() const { return m_renderers; }

    // The moving pattern painted for a participant: colour bars, a white bar that moves with the frame
    // number, and the uid (and a caption) in the middle.
    static QImage testPattern(QSize size, quint64 uid, int frameNumber, const QString &caption = {});

signals:
    // After each event has reached the delegate (or found none), with its eventLog() entry.
    void eventDelivered(const QString &event);

private:
    void record(const QString &call);
    // Queues an event; one bound to the channel is dropped when the channel is left or joined anew.
    void queue(int delayMs, bool channelBound, std::function<void()> deliver);
    void delivered(const QString &event);
    void deliverJoinSuccess(JoinSuccessBlock joinSuccess);
    void deliverNextLastmileSample();
    void paintFrames();
    void updatePainting();
    bool isLocalVideoShown() const;
    int elapsedMs() const;

    QStringList m_callLog;
    QList<quint64> m_subscribeAllowlist;
    QStringList m_eventLog;
    int m_pendingEvents = 0;

    JoinScript m_joinScript = JoinScript::Accept;
    int m_joinRefusedResult = -1;
    int m_joinDelayMs = 100;
    bool m_inChannel = false;
    bool m_joined = false;
    quint64 m_channelSession = 0;
    QString m_channelId;
    quint64 m_localUid = 0;
    QElapsedTimer m_joinClock;

    QHash<int, QList<RtcDeviceInfo>> m_devices;
    QHash<int, QString> m_currentDevice;

    QList<unsigned> m_lastmileSamples{RtcQualityExcellent, RtcQualityExcellent, RtcQualityExcellent,
                                      RtcQualityExcellent, RtcQualityExcellent};
    int m_lastmileIndex = 0;
    quint64 m_lastmileSession = 0; // samples queued before a disableLastmileTest() are dropped
    QTimer m_lastmileTimer;

    QHash<quint64, QSize> m_remoteSizes;
    QList<SimulatedRemote> m_demoRemotes;

    bool m_videoEnabled = false;
    int m_videoProfile = -1;
    int m_playbackVolume = 100;
    int m_recordingVolume = 100;
    int m_audioProfile = 0;
    int m_audioScenario = 0;
    unsigned m_mirrorMode = RtcVideoMirrorModeDisabled;
    bool m_localVideoEnabled = true;
    bool m_localAudioMuted = false;
    bool m_screenCapturing = false;
    bool m_screenCaptureFails = false;
    int m_screenCaptureFrequency = 0;
    QSize m_localVideoSize{640, 360};
    bool m_firstLocalFrameDelivered = false;

    RtcVideoRendererTable m_renderers;
    QTimer m_frameTimer;
    int m_frameNumber = 0;
};
