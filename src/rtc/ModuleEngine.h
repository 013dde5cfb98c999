#pragma once

// Threads: GUI thread only. The engine it stands for keeps its own threads; its events arrive here on the GUI
// thread and go on to this engine's delegate, with this engine as their sender.

#include "MediaModule.h"
#include "RtcEngineKit.h"

#include <memory>
#include <vector>

// The real engine as the client makes it: an engine at once, whose implementation comes from the media module
// once that has loaded (off the GUI thread). Until then it lists no devices (its device list is not ready) and
// keeps every call, to hand them on in order. A module that is missing or broken leaves an engine that says why
// in the log, lists no devices and answers every join and network test with RtcErrorMediaUnavailable, so the client
// still works and says why.
class ModuleEngine : public RtcEngineKit, private RtcEngineDelegate
{
    Q_OBJECT
public:
    explicit ModuleEngine(const QString &appId, QObject *parent = nullptr);
    // Tests: an engine that waits for attach() instead of loading the module.
    struct AttachedByHand
    {
    };
    ModuleEngine(const QString &appId, AttachedByHand, QObject *parent = nullptr);
    ~ModuleEngine() override;

    // The module's answer: the engine it makes takes every call from now on, those kept so far first.
    void attach(const MediaModule::Loaded &loaded);
    // The engine in use; null until the module's answer came.
    RtcEngineKit *engine() const { return m_engine.get(); }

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
    int setSubscribeAllowlist(const QList<quint64> &uids) override;
    int muteLocalAudioStream(bool mute) override;
    int startScreenCapture(quintptr windowId, int captureFreq, int bitRate, QRect rect) override;
    int stopScreenCapture() override;

private:
    using Call = std::function<int(RtcEngineKit &engine)>;
    // Runs the call on the engine in use, or keeps it for later and answers 0.
    int call(Call call);

    // RtcEngineDelegate: the inner engine's events, passed on with this engine as their sender.
    void lastmileQuality(RtcEngineKit *engine, unsigned quality) override;
    void firstLocalVideoFrameWithSize(RtcEngineKit *engine, QSize size, int elapsedMs) override;
    void firstRemoteVideoDecodedOfUid(RtcEngineKit *engine, quint64 uid, QSize size, int elapsedMs) override;
    void videoSizeChangedOfUid(RtcEngineKit *engine, quint64 uid, QSize size, int rotation) override;
    void didJoinedOfUid(RtcEngineKit *engine, quint64 uid, int elapsedMs) override;
    void didOfflineOfUid(RtcEngineKit *engine, quint64 uid, int reason) override;
    void networkQuality(RtcEngineKit *engine, quint64 uid, unsigned txQuality, unsigned rxQuality) override;
    void connectionDidInterrupted(RtcEngineKit *engine) override;
    void connectionDidLost(RtcEngineKit *engine) override;
    void deviceStateChanged(RtcEngineKit *engine, const QString &deviceId, int deviceType, int state) override;
    void didOccurError(RtcEngineKit *engine, int errorCode) override;

    Owned<RtcEngineKit> m_engine;
    std::vector<Call> m_kept;
};
