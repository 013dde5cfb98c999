#pragma once

// Threads: every operation is called on the GUI thread, and every event and the join-success callback is
// delivered on the GUI thread, later than the call that caused it (never inside it). An implementation that
// works on threads of its own hands each event to the GUI thread with postToDelegate() (a queued call that
// reads the delegate when it runs) and never touches a widget from elsewhere; frames reach a view through
// RtcVideoRenderer, which is safe to feed from any thread.
//
// Errors found after a call returned (a join the server refuses, a lost socket or media connection before
// the join completed) reach didOccurError with an RtcErrorCode; the classroom fails its step at once. After
// the join the engine mends what fails: a participant that cannot be received is received again later, and
// a broken connection of our own is joined again (connectionDidInterrupted once, connectionDidLost when it
// has not come back for a while).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class RtcEngineKit;

// Device types, as the engine numbers them.
enum RtcDeviceType : int
{
    RtcDeviceTypeAudioRecording = 0,
    RtcDeviceTypeAudioPlayout = 1,
    RtcDeviceTypeVideoCapture = 3,
};

// Device states reported by deviceStateChanged (the classroom reads only the type).
enum RtcDeviceState : int
{
    RtcDeviceStateActive = 1,
    RtcDeviceStateUnplugged = 2,
};

// Local video mirror modes and render modes.
enum : unsigned
{
    RtcVideoMirrorModeEnabled = 1,
    RtcVideoMirrorModeDisabled = 2,
    RtcRenderModeFit = 2,
};

// Errors that the engine meets after the call that caused them returned (didOccurError). A join that the
// server refuses later is reported with one of the join codes; the classroom fails the join step at once.
enum RtcErrorCode : int
{
    RtcErrorNone = 0,
    RtcErrorJoinFailed = 1,        // the join could not be completed for another reason
    RtcErrorInvalidChannelKey = 2, // the channel key (room pin) was refused
    RtcErrorUidInUse = 3,          // another participant already joined with this uid
    RtcErrorNoSuchChannel = 4,     // the channel does not exist on the media server
    RtcErrorConnectionFailed = 5,  // signalling or media connection could not be set up
    RtcErrorScreenCaptureFailed = 6,
    // This machine lacks what the engine needs to send or receive media (its module, or GStreamer's parts):
    // the answer to a network test or a join, which nothing mends but installing them.
    RtcErrorMediaUnavailable = 7,
};

// Network quality, per participant and for the last-mile test.
enum RtcQuality : unsigned
{
    RtcQualityUnknown = 0,
    RtcQualityExcellent = 1,
    RtcQualityGood = 2,
    RtcQualityPoor = 3,
    RtcQualityBad = 4,
    RtcQualityVBad = 5,
    RtcQualityDown = 6,
};

// One device as the engine lists it.
struct RtcDeviceInfo
{
    int type = -1; // an RtcDeviceType
    QString deviceId;
    QString deviceName;

    bool operator==(const RtcDeviceInfo &) const = default;
};

// Where one participant's video is drawn. A canvas without a view detaches that participant's video.
struct RtcVideoCanvas
{
    quint64 uid = 0; // 0 is the local user
    QPointer<QWidget> view;
    unsigned renderMode = RtcRenderModeFit;
};

// The engine's events. Every handler has an empty default, so a delegate implements only what it handles.
class RtcEngineDelegate
{
public:
    virtual ~RtcEngineDelegate() = default;

    virtual void lastmileQuality(RtcEngineKit *engine, unsigned quality);
    virtual void firstLocalVideoFrameWithSize(RtcEngineKit *engine, QSize size, int elapsedMs);
    virtual void firstRemoteVideoDecodedOfUid(RtcEngineKit *engine, quint64 uid, QSize size, int elapsedMs);
    virtual void videoSizeChangedOfUid(RtcEngineKit *engine, quint64 uid, QSize size, int rotation);
    virtual void didJoinedOfUid(RtcEngineKit *engine, quint64 uid, int elapsedMs);
    virtual void didOfflineOfUid(RtcEngineKit *engine, quint64 uid, int reason);
    virtual void networkQuality(RtcEngineKit *engine, quint64 uid, unsigned txQuality, unsigned rxQuality);
    virtual void connectionDidInterrupted(RtcEngineKit *engine);
    // The interrupted connection has not come back for a while; the engine goes on trying to join again.
    virtual void connectionDidLost(RtcEngineKit *engine);
    virtual void deviceStateChanged(RtcEngineKit *engine, const QString &deviceId, int deviceType, int state);
    virtual void didOccurError(RtcEngineKit *engine, int errorCode);
};

// The real-time audio/video engine: the one object of the process that joins the class channel, captures,
// sends, receives and renders. Results are 0 for success and negative for an error; the classroom reads
// none of them except where it guards a join.
class RtcEngineKit : public QObject
{
    Q_OBJECT
public:
    using JoinSuccessBlock = std::function<void(const QString &channel, quint64 uid, int elapsedMs)>;

    // The one engine of the process, created on the first call by the implementation that the configuration
    // chooses (Configuration::Key::Engine); later calls return it with the new delegate. The delegate is
    // not owned.
    static RtcEngineKit *sharedEngineWithAppId(const QString &appId, RtcEngineDelegate *delegate);
    // The engine made so far, or null.
    static RtcEngineKit *sharedEngine();
    // Tests: replaces the factory that makes the shared engine, and destroys the shared engine so that the
    // next sharedEngineWithAppId() makes a new one. A null factory brings back the configured choice.
    using Factory = std::function<RtcEngineKit *(const QString &appId)>;
    static void setFactoryForTesting(Factory factory);
    static void destroySharedEngine();

    // GUI thread, before the engine goes: ends the threads of its own, within about 2 s. False when one of them
    // is still in its work past that: it still uses the engine, which must then not be destroyed.
    virtual bool end() { return true; }
    // GUI thread: destroys the engine once it has ended; one left to a thread still in its work is never freed,
    // and nothing it posts reaches the GUI thread or its delegate any more.
    static void release(RtcEngineKit *engine);
    struct Releaser
    {
        void operator()(RtcEngineKit *engine) const { release(engine); }
    };
    template <typename Engine> using Owned = std::unique_ptr<Engine, Releaser>;
    template <typename Engine, typename... Arguments> static Owned<Engine> makeOwned(Arguments &&...arguments)
    {
        return Owned<Engine>(new Engine(std::forward<Arguments>(arguments)...));
    }

    RtcEngineDelegate *delegate() const { return m_delegate; }
    void setDelegate(RtcEngineDelegate *delegate) { m_delegate = delegate; }
    QString appId() const { return m_appId; }

    virtual int enableVideo() = 0;
    virtual int setVideoProfile(int profile, bool swapWidthAndHeight) = 0;
    virtual int adjustPlaybackSignalVolume(int volume) = 0;
    virtual int adjustRecordingSignalVolume(int volume) = 0;
    virtual int setAudioProfile(int profile, int scenario) = 0;

    // A canvas without a view, or none at all, detaches the video.
    virtual int setupLocalVideo(const RtcVideoCanvas *canvas) = 0;
    virtual int setupRemoteVideo(const RtcVideoCanvas &canvas) = 0;
    virtual int setLocalVideoMirrorMode(unsigned mode) = 0;
    virtual int enableLocalVideo(bool enabled) = 0;

    // Joins as the given uid; joinSuccess runs on the GUI thread once the channel is joined. A non-zero result
    // means the join was refused at once and joinSuccess will not run. A join that the server refuses later is
    // reported by didOccurError with a join code (RtcErrorJoinFailed .. RtcErrorConnectionFailed), and then
    // joinSuccess will not run either. A join made while an earlier leave is still completing waits behind it
    // and is never refused for it.
    virtual int joinChannelByToken(const QString &token, const QString &channelId, const QString &info, quint64 uid,
                                   JoinSuccessBlock joinSuccess) = 0;
    // Once leaveChannel (or disableLastmileTest, for the test's samples) has returned, no event that belongs
    // to that channel (joined, offline, frames, sizes, quality, interruption, errors, test samples) is
    // delivered any more, even one that was already on its way; leaveChannelBlock still runs.
    virtual int leaveChannel(std::function<void()> leaveChannelBlock) = 0;

    virtual int enableLastmileTest() = 0;
    virtual int disableLastmileTest() = 0;

    virtual QList<RtcDeviceInfo> enumerateDevices(int type) = 0;
    // An engine that starts its media framework and device monitor off the GUI thread lists no device until
    // then: false until the first listing is in (or was given up on), when deviceListReady() is emitted once.
    // A device chosen with setDevice() must have been listed.
    bool isDeviceListReady() const { return m_deviceListReady; }
    virtual int setDevice(int type, const QString &deviceId) = 0;

    // The only participants whose audio and video the next join receives (a lesson's roles); an empty list
    // receives any, up to the engine's own limit. Taken at the join.
    virtual int setSubscribeAllowlist(const QList<quint64> &uids);

    virtual int muteLocalAudioStream(bool mute) = 0;
    virtual int startScreenCapture(quintptr windowId, int captureFreq, int bitRate, QRect rect) = 0;
    virtual int stopScreenCapture() = 0;

Q_SIGNALS:
    void deviceListReady(); // GUI thread

protected:
    explicit RtcEngineKit(const QString &appId, QObject *parent = nullptr);
    // GUI thread: the first listing is in; emits deviceListReady() the first time.
    void setDeviceListReady(bool ready);

    // Any thread: delivers an event on the GUI thread with a queued call, later than the caller, to the
    // delegate set at that moment (none: the event is dropped). stillWanted, when given, runs on the GUI
    // thread just before and drops the event when it answers false (a channel left meanwhile).
    void postToDelegate(std::function<void(RtcEngineDelegate *)> deliver, std::function<bool()> stillWanted = {});

private:
    QString m_appId;
    RtcEngineDelegate *m_delegate = nullptr;
    bool m_deviceListReady = true;
};
