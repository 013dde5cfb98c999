/*
 * Stands for the real engine before the media module has loaded. A ModuleEngine keeps each call in
 * m_kept until whenLoaded hands attach() the module's answer; attach() then makes the inner
 * engine, replays the kept calls in order and from then on forwards every call to it at once. It
 * sets itself as the inner engine's delegate, so each inner event comes back through its private
 * handlers and goes on to its own delegate with the ModuleEngine as sender. When the module is
 * missing or broken, attach() makes an UnavailableEngine instead, which refuses each join and
 * network test with RtcErrorMediaUnavailable through a queued delivery that a later leave or test
 * end can still cancel.
 */
#include "ModuleEngine.h"

#include "Logging.h"

#include <QMetaObject>
#include <optional>
#include <utility>

namespace {

// The engine of a client without its media module: it lists nothing, joins nothing and says why to each test or
// join.
class UnavailableEngine : public RtcEngineKit
{
public:
    explicit UnavailableEngine(const QString &appId) : RtcEngineKit(appId) {}

    int enableVideo() override { return 0; }
    int setVideoProfile(int, bool) override { return 0; }
    int adjustPlaybackSignalVolume(int) override { return 0; }
    int adjustRecordingSignalVolume(int) override { return 0; }
    int setAudioProfile(int, int) override { return 0; }
    int setupLocalVideo(const RtcVideoCanvas *) override { return 0; }
    int setupRemoteVideo(const RtcVideoCanvas &) override { return 0; }
    int setLocalVideoMirrorMode(unsigned) override { return 0; }
    int enableLocalVideo(bool) override { return 0; }
    // Answers 0 and never runs joinSuccess; the refusal arrives later through didOccurError, as
    // for a join the server refuses.
    int joinChannelByToken(const QString &, const QString &, const QString &, quint64, JoinSuccessBlock) override
    {
        refuse(m_generation);
        return 0;
    }
    int leaveChannel(std::function<void()> leaveChannelBlock) override
    {
        // Bumping the generation makes any refusal still queued for an earlier join fail its check
        // and be dropped, as the leaveChannel contract asks.
        ++m_generation;
        if (leaveChannelBlock)
            QMetaObject::invokeMethod(this, std::move(leaveChannelBlock), Qt::QueuedConnection);
        return 0;
    }
    // A network test would only time out, and be taken for a poor network.
    int enableLastmileTest() override
    {
        refuse(m_lastmileGeneration);
        return 0;
    }
    int disableLastmileTest() override
    {
        ++m_lastmileGeneration;
        return 0;
    }
    QList<RtcDeviceInfo> enumerateDevices(int) override { return {}; }
    // No device is ever listed, so none can be chosen.
    int setDevice(int, const QString &) override { return -1; }
    int muteLocalAudioStream(bool) override { return 0; }
    int startScreenCapture(quintptr, int, int, QRect) override { return -1; }
    int stopScreenCapture() override { return 0; }

private:
    // The user learns that nothing can be done here, unless a leave (or the test's end) came first.
    void refuse(quint64 &generation)
    {
        // Each refusal takes a new generation number and is delivered only if the counter still
        // holds it when the queued call runs. Example: a join makes m_generation 1 and posts with
        // now = 1; a leave before delivery makes it 2, so 1 != 2 and the error is dropped. Two
        // joins in a row likewise leave only the second refusal to be delivered. The counter is
        // captured by reference, which holds while the engine that the queued call is bound to
        // lives.
        const quint64 now = ++generation;
        postToDelegate([this](RtcEngineDelegate *delegate) { delegate->didOccurError(this, RtcErrorMediaUnavailable); },
                       [&generation, now] { return now == generation; });
    }

    quint64 m_generation = 0;         // a leave drops the refusal of the join before it
    quint64 m_lastmileGeneration = 0; // and the test's end that of the test
};

} // namespace

// The module's answer always comes later than this call, on the GUI thread, so attach() never runs
// inside the constructor; if this engine is destroyed first, whenLoaded calls nothing.
ModuleEngine::ModuleEngine(const QString &appId, QObject *parent) : ModuleEngine(appId, AttachedByHand{}, parent)
{
    MediaModule::whenLoaded(this, [this](const MediaModule::Loaded &loaded) { attach(loaded); });
}

// The base starts with its device list ready; clearing it here makes the later
// setDeviceListReady(true) a change from false to true, which emits deviceListReady() exactly
// once.
ModuleEngine::ModuleEngine(const QString &appId, AttachedByHand, QObject *parent) : RtcEngineKit(appId, parent)
{
    setDeviceListReady(false);
}

ModuleEngine::~ModuleEngine() = default;

void ModuleEngine::attach(const MediaModule::Loaded &loaded)
{
    // Only the first answer counts; a second attach() keeps the engine already made.
    if (m_engine)
        return;
    if (loaded.module) {
        m_engine.reset(loaded.module->createEngine(appId()));
    } else {
        qCWarning(lcRtc).noquote() << "The real-time engine cannot run:" << loaded.unavailable;
        // Lists nothing but keeps the base's ready device list, so the branch below marks this
        // engine ready at once.
        m_engine = makeOwned<UnavailableEngine>(appId());
    }
    // The inner engine's events go to this object's private handlers, which pass them on with this
    // engine as sender.
    m_engine->setDelegate(this);
    // std::exchange empties m_kept before the replay; the kept calls run in the order they were
    // made and their results are dropped, since each caller already got 0 from call().
    for (const Call &kept : std::exchange(m_kept, {}))
        kept(*m_engine);
    // An inner engine still starting its device monitor reports readiness later through its own
    // signal, which this engine then mirrors.
    if (m_engine->isDeviceListReady())
        setDeviceListReady(true);
    else
        connect(m_engine.get(), &RtcEngineKit::deviceListReady, this, [this] { setDeviceListReady(true); });
}

// Before attach() the call is kept with copies of its arguments and answers 0 whatever the engine
// will later answer; after it, the inner engine's own result is returned.
int ModuleEngine::call(Call call)
{
    if (m_engine)
        return call(*m_engine);
    m_kept.push_back(std::move(call));
    return 0;
}

int ModuleEngine::enableVideo()
{
    return call([](RtcEngineKit &engine) { return engine.enableVideo(); });
}

int ModuleEngine::setVideoProfile(int profile, bool swapWidthAndHeight)
{
    return call([=](RtcEngineKit &engine) { return engine.setVideoProfile(profile, swapWidthAndHeight); });
}

int ModuleEngine::adjustPlaybackSignalVolume(int volume)
{
    return call([=](RtcEngineKit &engine) { return engine.adjustPlaybackSignalVolume(volume); });
}

int ModuleEngine::adjustRecordingSignalVolume(int volume)
{
    return call([=](RtcEngineKit &engine) { return engine.adjustRecordingSignalVolume(volume); });
}

int ModuleEngine::setAudioProfile(int profile, int scenario)
{
    return call([=](RtcEngineKit &engine) { return engine.setAudioProfile(profile, scenario); });
}

int ModuleEngine::setupLocalVideo(const RtcVideoCanvas *canvas)
{
    // Kept by value: the caller's canvas need not outlive the call.
    const std::optional<RtcVideoCanvas> kept = canvas ? std::optional(*canvas) : std::nullopt;
    // A null canvas is kept as nullopt and replayed as a null pointer, which detaches the local
    // video.
    return call([kept](RtcEngineKit &engine) { return engine.setupLocalVideo(kept ? &*kept : nullptr); });
}

int ModuleEngine::setupRemoteVideo(const RtcVideoCanvas &canvas)
{
    return call([canvas](RtcEngineKit &engine) { return engine.setupRemoteVideo(canvas); });
}

int ModuleEngine::setLocalVideoMirrorMode(unsigned mode)
{
    return call([=](RtcEngineKit &engine) { return engine.setLocalVideoMirrorMode(mode); });
}

int ModuleEngine::enableLocalVideo(bool enabled)
{
    return call([=](RtcEngineKit &engine) { return engine.enableLocalVideo(enabled); });
}

int ModuleEngine::joinChannelByToken(const QString &token, const QString &channelId, const QString &info, quint64 uid,
                                     JoinSuccessBlock joinSuccess)
{
    // Captures by value, so the strings and joinSuccess kept until attach() stay valid after the
    // caller's arguments go.
    return call(
        [=](RtcEngineKit &engine) { return engine.joinChannelByToken(token, channelId, info, uid, joinSuccess); });
}

int ModuleEngine::leaveChannel(std::function<void()> leaveChannelBlock)
{
    return call([=](RtcEngineKit &engine) { return engine.leaveChannel(leaveChannelBlock); });
}

int ModuleEngine::enableLastmileTest()
{
    return call([](RtcEngineKit &engine) { return engine.enableLastmileTest(); });
}

int ModuleEngine::disableLastmileTest()
{
    return call([](RtcEngineKit &engine) { return engine.disableLastmileTest(); });
}

QList<RtcDeviceInfo> ModuleEngine::enumerateDevices(int type)
{
    // Not kept: before attach() there is no device to list, matching the device list that is not
    // ready yet.
    return m_engine ? m_engine->enumerateDevices(type) : QList<RtcDeviceInfo>();
}

int ModuleEngine::setDevice(int type, const QString &deviceId)
{
    return call([=](RtcEngineKit &engine) { return engine.setDevice(type, deviceId); });
}

int ModuleEngine::setSubscribeAllowlist(const QList<quint64> &uids)
{
    // The list is copied into the kept call, so an allowlist set before attach() still reaches the
    // inner engine ahead of a join kept after it.
    return call([=](RtcEngineKit &engine) { return engine.setSubscribeAllowlist(uids); });
}

int ModuleEngine::muteLocalAudioStream(bool mute)
{
    return call([=](RtcEngineKit &engine) { return engine.muteLocalAudioStream(mute); });
}

int ModuleEngine::startScreenCapture(quintptr windowId, int captureFreq, int bitRate, QRect rect)
{
    return call([=](RtcEngineKit &engine) { return engine.startScreenCapture(windowId, captureFreq, bitRate, rect); });
}

int ModuleEngine::stopScreenCapture()
{
    return call([](RtcEngineKit &engine) { return engine.stopScreenCapture(); });
}

// The inner engine delivers on the GUI thread, later than its calls; these pass each event on at once.

void ModuleEngine::lastmileQuality(RtcEngineKit *, unsigned quality)
{
    // The inner engine passed as sender is ignored; the delegate is read at each event, and with
    // none set the event is dropped.
    if (RtcEngineDelegate *handler = delegate())
        handler->lastmileQuality(this, quality);
}

void ModuleEngine::firstLocalVideoFrameWithSize(RtcEngineKit *, QSize size, int elapsedMs)
{
    if (RtcEngineDelegate *handler = delegate())
        handler->firstLocalVideoFrameWithSize(this, size, elapsedMs);
}

void ModuleEngine::firstRemoteVideoDecodedOfUid(RtcEngineKit *, quint64 uid, QSize size, int elapsedMs)
{
    if (RtcEngineDelegate *handler = delegate())
        handler->firstRemoteVideoDecodedOfUid(this, uid, size, elapsedMs);
}

void ModuleEngine::videoSizeChangedOfUid(RtcEngineKit *, quint64 uid, QSize size, int rotation)
{
    if (RtcEngineDelegate *handler = delegate())
        handler->videoSizeChangedOfUid(this, uid, size, rotation);
}

void ModuleEngine::didJoinedOfUid(RtcEngineKit *, quint64 uid, int elapsedMs)
{
    if (RtcEngineDelegate *handler = delegate())
        handler->didJoinedOfUid(this, uid, elapsedMs);
}

void ModuleEngine::didOfflineOfUid(RtcEngineKit *, quint64 uid, int reason)
{
    if (RtcEngineDelegate *handler = delegate())
        handler->didOfflineOfUid(this, uid, reason);
}

void ModuleEngine::networkQuality(RtcEngineKit *, quint64 uid, unsigned txQuality, unsigned rxQuality)
{
    if (RtcEngineDelegate *handler = delegate())
        handler->networkQuality(this, uid, txQuality, rxQuality);
}

void ModuleEngine::connectionDidInterrupted(RtcEngineKit *)
{
    if (RtcEngineDelegate *handler = delegate())
        handler->connectionDidInterrupted(this);
}

void ModuleEngine::connectionDidLost(RtcEngineKit *)
{
    if (RtcEngineDelegate *handler = delegate())
        handler->connectionDidLost(this);
}

void ModuleEngine::deviceStateChanged(RtcEngineKit *, const QString &deviceId, int deviceType, int state)
{
    if (RtcEngineDelegate *handler = delegate())
        handler->deviceStateChanged(this, deviceId, deviceType, state);
}

void ModuleEngine::didOccurError(RtcEngineKit *, int errorCode)
{
    // Also carries the UnavailableEngine's RtcErrorMediaUnavailable refusals on to the client's
    // delegate, with this engine as their sender.
    if (RtcEngineDelegate *handler = delegate())
        handler->didOccurError(this, errorCode);
}
