/*
 * A simulated RtcEngineKit that plays a real engine's part. Each API call is added to a call log,
 * updates plain state and returns at once. Delegate callbacks are scheduled later through queue(),
 * which stamps each one with the channel session so that leaving or rejoining drops events still
 * bound for the old channel. While a shown renderer exists, a frame timer paints moving test
 * patterns into the renderers kept by the table. Remote participants are added through the test
 * hooks, or from the environment's list once the join succeeds, and deliverPendingEvents() pumps
 * the event loop until every queued event has run.
 */
#include "SimulatedEngine.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QFont>
#include <QPainter>
#include <QRegularExpression>
#include <QThread>

namespace {

constexpr int FrameIntervalMs = 66; // about 15 frames a second
// Demo remote i joins 1000 + 700 × i ms after the join succeeds, so the third one (i = 2) arrives
// at 2400 ms.
constexpr int DemoFirstRemoteDelayMs = 1000;
constexpr int DemoNextRemoteDelayMs = 700;
// While the last-mile test runs, a sample is delivered on every tick of this interval.
constexpr int DefaultLastmileIntervalMs = 200;

// Used only in log text: a null view is "none", an unnamed view is "view", and any other view is
// shown by its object name.
QString describeView(const QWidget *view)
{
    if (!view)
        return QStringLiteral("none");
    return view->objectName().isEmpty() ? QStringLiteral("view") : view->objectName();
}

// Formats as "uid,view,renderMode". For example, uid 7 with no view gives "7,none," followed by
// the render mode.
QString describeCanvas(const RtcVideoCanvas &canvas)
{
    return QStringLiteral("%1,%2,%3").arg(canvas.uid).arg(describeView(canvas.view)).arg(canvas.renderMode);
}

QString describeBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString describeSize(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

// Reads comma-separated entries of the form uid or uid:WIDTHxHEIGHT; an entry without a size gets
// 640x360. For example, "5, 6:320x180, x" yields uid 5 at 640x360 and uid 6 at 320x180, and warns
// about "x". Uid 0, empty sizes, sides above 4096 and numbers that do not parse are all rejected
// the same way.
QList<SimulatedRemote> SimulatedEngine::parseRemotes(const QString &text)
{
    static const QRegularExpression entryPattern(QStringLiteral("^\\s*(\\d+)\\s*(?::\\s*(\\d+)x(\\d+))?\\s*$"));
    QList<SimulatedRemote> remotes;
    for (const QString &entry : text.split(u',', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = entryPattern.match(entry);
        bool uidOk = false;
        SimulatedRemote remote;
        // When the entry does not match, uidOk stays false, so the entry falls into the warning
        // below.
        remote.uid = match.hasMatch() ? match.captured(1).toULongLong(&uidOk) : 0;
        // A number too large for int converts to 0, which makes the size empty, so the entry is
        // rejected below.
        remote.size =
            match.captured(2).isEmpty() ? QSize(640, 360) : QSize(match.captured(2).toInt(), match.captured(3).toInt());
        if (!uidOk || remote.uid == 0 || remote.size.isEmpty() || remote.size.width() > 4096 ||
            remote.size.height() > 4096) {
            qCWarning(lcRtc) << "Ignoring simulated remote" << entry.trimmed() << "(expected uid[:WIDTHxHEIGHT])";
            continue;
        }
        remotes.append(remote);
    }
    return remotes;
}

SimulatedEngine::SimulatedEngine(const QString &appId, QObject *parent) : RtcEngineKit(appId, parent)
{
    m_devices.insert(RtcDeviceTypeAudioRecording, {{RtcDeviceTypeAudioRecording, QStringLiteral("sim-microphone-1"),
                                                    QStringLiteral("Simulated Microphone")}});
    m_devices.insert(RtcDeviceTypeAudioPlayout, {{RtcDeviceTypeAudioPlayout, QStringLiteral("sim-speaker-1"),
                                                  QStringLiteral("Simulated Speaker")}});
    // Two cameras, so that switching cameras shows on the local pattern's caption.
    m_devices.insert(
        RtcDeviceTypeVideoCapture,
        {{RtcDeviceTypeVideoCapture, QStringLiteral("sim-camera-1"), QStringLiteral("Simulated Camera")},
         {RtcDeviceTypeVideoCapture, QStringLiteral("sim-camera-2"), QStringLiteral("Simulated Camera 2")}});
    // The first listed device of each type starts as the current one.
    for (auto it = m_devices.cbegin(); it != m_devices.cend(); ++it)
        m_currentDevice.insert(it.key(), it.value().first().deviceId);

    m_lastmileTimer.setInterval(DefaultLastmileIntervalMs);
    connect(&m_lastmileTimer, &QTimer::timeout, this, &SimulatedEngine::deliverNextLastmileSample);
    m_frameTimer.setInterval(FrameIntervalMs);
    connect(&m_frameTimer, &QTimer::timeout, this, &SimulatedEngine::paintFrames);

    // The demo list is read only once, here; an unset variable yields no demo remotes.
    m_demoRemotes = parseRemotes(QString::fromLocal8Bit(qgetenv(RemotesEnvironment)));
    if (!m_demoRemotes.isEmpty())
        qCInfo(lcRtc) << "Simulated remote participants will join:" << m_demoRemotes.size();
}

// The timers stop first so that no paint or sample runs during teardown. Clearing the table then
// removes the painting widgets from their views.
SimulatedEngine::~SimulatedEngine()
{
    m_frameTimer.stop();
    m_lastmileTimer.stop();
    m_renderers.clear();
}

void SimulatedEngine::record(const QString &call)
{
    m_callLog.append(call);
    // The join's entry holds the channel key, which stays out of the log.
    if (!call.startsWith(QLatin1String("joinChannelByToken(")))
        qCDebug(lcRtc).noquote() << "simulated engine:" << call;
}

// Counts the event as pending until its timer fires, even when it is dropped, so
// deliverPendingEvents() can still finish. The session is captured now. For example, a join queues
// joinSuccess in session 1; if leaveChannel() raises the session to 2 before the delay ends, that
// channel-bound event is skipped.
void SimulatedEngine::queue(int delayMs, bool channelBound, std::function<void()> deliver)
{
    ++m_pendingEvents;
    const quint64 session = m_channelSession;
    QTimer::singleShot(delayMs, this, [this, session, channelBound, deliver = std::move(deliver)] {
        --m_pendingEvents;
        if (channelBound && session != m_channelSession)
            return;
        deliver();
    });
}

// Every delivered event goes into the event log and is emitted, in the same order.
void SimulatedEngine::delivered(const QString &event)
{
    m_eventLog.append(event);
    emit eventDelivered(event);
}

// Pumps posted events and timers until nothing is pending or the timeout passes, sleeping 1 ms
// between rounds while delayed timers are still waiting. Events queued by delivered events raise
// the counter again, so chained ones, such as the first frame after a remote join, are also waited
// for. Returns whether everything ran.
bool SimulatedEngine::deliverPendingEvents(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (m_pendingEvents > 0 && clock.elapsed() < timeoutMs) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (m_pendingEvents > 0)
            QThread::msleep(1);
    }
    // Let the repaints that the last events asked for happen too.
    QCoreApplication::processEvents();
    return m_pendingEvents == 0;
}

// Times are measured from the latest join; the value is 0 before any join.
int SimulatedEngine::elapsedMs() const
{
    return m_joinClock.isValid() ? int(m_joinClock.elapsed()) : 0;
}

// Turning video on may start the frame timer, if a renderer is already waiting for frames.
int SimulatedEngine::enableVideo()
{
    record(QStringLiteral("enableVideo()"));
    m_videoEnabled = true;
    updatePainting();
    return 0;
}

int SimulatedEngine::setVideoProfile(int profile, bool swapWidthAndHeight)
{
    record(QStringLiteral("setVideoProfile(%1,%2)").arg(profile).arg(describeBool(swapWidthAndHeight)));
    m_videoProfile = profile;
    return 0;
}

int SimulatedEngine::adjustPlaybackSignalVolume(int volume)
{
    record(QStringLiteral("adjustPlaybackSignalVolume(%1)").arg(volume));
    m_playbackVolume = volume;
    return 0;
}

int SimulatedEngine::adjustRecordingSignalVolume(int volume)
{
    record(QStringLiteral("adjustRecordingSignalVolume(%1)").arg(volume));
    m_recordingVolume = volume;
    return 0;
}

int SimulatedEngine::setAudioProfile(int profile, int scenario)
{
    record(QStringLiteral("setAudioProfile(%1,%2)").arg(profile).arg(scenario));
    m_audioProfile = profile;
    m_audioScenario = scenario;
    return 0;
}

// The local renderer is always filed under uid 0, whatever uid the canvas carries, and only the
// canvas's view is used. A null canvas therefore just removes the local renderer. A new renderer
// takes the current mirror mode.
int SimulatedEngine::setupLocalVideo(const RtcVideoCanvas *canvas)
{
    record(canvas ? QStringLiteral("setupLocalVideo(%1)").arg(describeCanvas(*canvas))
                  : QStringLiteral("setupLocalVideo(null)"));
    RtcVideoCanvas local;
    if (canvas)
        local.view = canvas->view;
    if (const auto renderer = m_renderers.setup(local))
        renderer->setMirrored(m_mirrorMode == RtcVideoMirrorModeEnabled);
    updatePainting();
    return 0;
}

// A canvas without a view removes that uid's renderer, and updatePainting() may then stop the
// frame timer.
int SimulatedEngine::setupRemoteVideo(const RtcVideoCanvas &canvas)
{
    record(QStringLiteral("setupRemoteVideo(%1)").arg(describeCanvas(canvas)));
    m_renderers.setup(canvas);
    updatePainting();
    return 0;
}

// The mode applies at once to an existing local renderer; a renderer set up later picks it up in
// setupLocalVideo().
int SimulatedEngine::setLocalVideoMirrorMode(unsigned mode)
{
    record(QStringLiteral("setLocalVideoMirrorMode(%1)").arg(mode));
    m_mirrorMode = mode;
    if (const auto renderer = m_renderers.renderer(0))
        renderer->setMirrored(m_mirrorMode == RtcVideoMirrorModeEnabled);
    return 0;
}

// Disabling clears the last local frame so that the tile goes black instead of freezing; painting
// then stops if nothing else is shown.
int SimulatedEngine::enableLocalVideo(bool enabled)
{
    record(QStringLiteral("enableLocalVideo(%1)").arg(describeBool(enabled)));
    m_localVideoEnabled = enabled;
    if (!enabled) {
        if (const auto renderer = m_renderers.renderer(0))
            renderer->clear();
    }
    updatePainting();
    return 0;
}

// A Refuse script returns its configured result without changing any state; a second join while in
// a channel returns -1. Otherwise the engine enters the channel at once but counts as joined only
// when joinSuccess is delivered.
int SimulatedEngine::joinChannelByToken(const QString &token, const QString &channelId, const QString &info,
                                        quint64 uid, JoinSuccessBlock joinSuccess)
{
    record(QStringLiteral("joinChannelByToken(%1,%2,%3,%4)").arg(token, channelId, info).arg(uid));
    if (m_joinScript == JoinScript::Refuse) {
        qCInfo(lcRtc) << "Simulated engine refuses the join with" << m_joinRefusedResult;
        return m_joinRefusedResult;
    }
    if (m_inChannel) {
        qCWarning(lcRtc) << "Simulated engine refuses a join while already in a channel";
        return -1;
    }
    // Raising the session drops channel-bound events still pending from an earlier channel.
    ++m_channelSession;
    m_inChannel = true;
    m_channelId = channelId;
    m_localUid = uid;
    m_joinClock.start();
    // With this script the engine stays in the channel but never becomes joined, so no local
    // frames or demo remotes follow.
    if (m_joinScript == JoinScript::AcceptWithoutSuccess)
        return 0;
    queue(m_joinDelayMs, true,
          [this, joinSuccess = std::move(joinSuccess)]() mutable { deliverJoinSuccess(std::move(joinSuccess)); });
    return 0;
}

// m_joined is set before the block runs, so isLocalVideoShown() already holds when
// updatePainting() starts the frame timer.
void SimulatedEngine::deliverJoinSuccess(JoinSuccessBlock joinSuccess)
{
    m_joined = true;
    if (joinSuccess)
        joinSuccess(m_channelId, m_localUid, elapsedMs());
    delivered(QStringLiteral("joinSuccess(%1,%2)").arg(m_channelId).arg(m_localUid));
    updatePainting();
    // In the demo every participant also gets a network-quality report once it shows, so the tiles' signal
    // icons tell something.
    if (!m_demoRemotes.isEmpty())
        queue(DemoFirstRemoteDelayMs, true,
              [this] { deliverNetworkQuality(0, RtcQualityExcellent, RtcQualityExcellent); });
    // Each demo remote is queued as channel-bound, so leaving before its delay cancels it. The
    // addRemoteUser() it calls queues its own events in turn.
    for (qsizetype i = 0; i < m_demoRemotes.size(); ++i) {
        const SimulatedRemote remote = m_demoRemotes.at(i);
        queue(DemoFirstRemoteDelayMs + int(i) * DemoNextRemoteDelayMs, true, [this, remote] {
            addRemoteUser(remote.uid, remote.size);
            deliverNetworkQuality(remote.uid, RtcQualityExcellent, RtcQualityGood);
        });
    }
}

// Everything tied to the channel is reset, and renderers are cleared but kept, so their views show
// black until set up again.
int SimulatedEngine::leaveChannel(std::function<void()> leaveChannelBlock)
{
    record(QStringLiteral("leaveChannel()"));
    // Everything still on its way for the old channel is dropped.
    ++m_channelSession;
    m_inChannel = false;
    m_joined = false;
    m_firstLocalFrameDelivered = false;
    m_remoteSizes.clear();
    for (const quint64 uid : m_renderers.uids()) {
        if (const auto renderer = m_renderers.renderer(uid))
            renderer->clear();
    }
    updatePainting();
    if (leaveChannelBlock) {
        // Not channel-bound: the session was just raised, and a bound event would be dropped. Even
        // with a 0 ms delay, the block runs only after this call returns.
        queue(0, false, [this, leaveChannelBlock = std::move(leaveChannelBlock)] {
            leaveChannelBlock();
            delivered(QStringLiteral("leaveChannel()"));
        });
    }
    return 0;
}

// The index is reset, so the scripted samples replay from the first one.
int SimulatedEngine::enableLastmileTest()
{
    record(QStringLiteral("enableLastmileTest()"));
    m_lastmileIndex = 0;
    m_lastmileTimer.start();
    return 0;
}

int SimulatedEngine::disableLastmileTest()
{
    record(QStringLiteral("disableLastmileTest()"));
    // Raising the test session drops deliverLastmileQuality() events that were queued for this
    // run.
    ++m_lastmileSession;
    m_lastmileTimer.stop();
    return 0;
}

// Once the index passes the end, the last sample repeats. For example, samples {1, 3} give 1, 3,
// 3, 3…; with no samples, every tick reports Excellent.
void SimulatedEngine::deliverNextLastmileSample()
{
    unsigned quality = RtcQualityExcellent;
    if (!m_lastmileSamples.isEmpty())
        quality = m_lastmileSamples.at(qMin<qsizetype>(m_lastmileIndex, m_lastmileSamples.size() - 1));
    ++m_lastmileIndex;
    if (RtcEngineDelegate *handler = delegate())
        handler->lastmileQuality(this, quality);
    delivered(QStringLiteral("lastmileQuality(%1)").arg(quality));
}

void SimulatedEngine::deliverLastmileQuality(unsigned quality)
{
    // Like a sample of the running test: dropped once the test is disabled.
    const quint64 test = m_lastmileSession;
    queue(0, false, [this, quality, test] {
        // A sample for an older test, or a sample queued while no test is running, is dropped.
        if (test != m_lastmileSession || !m_lastmileTimer.isActive())
            return;
        if (RtcEngineDelegate *handler = delegate())
            handler->lastmileQuality(this, quality);
        delivered(QStringLiteral("lastmileQuality(%1)").arg(quality));
    });
}

QList<RtcDeviceInfo> SimulatedEngine::enumerateDevices(int type)
{
    record(QStringLiteral("enumerateDevices(%1)").arg(type));
    // Returns an empty list of any type while isDeviceListReady() is false.
    return isDeviceListReady() ? m_devices.value(type) : QList<RtcDeviceInfo>();
}

// An id that is not listed for the type leaves the current device unchanged and returns -2.
int SimulatedEngine::setDevice(int type, const QString &deviceId)
{
    record(QStringLiteral("setDevice(%1,%2)").arg(type).arg(deviceId));
    const QList<RtcDeviceInfo> devices = m_devices.value(type);
    const bool listed =
        std::any_of(devices.cbegin(), devices.cend(), [&](const RtcDeviceInfo &d) { return d.deviceId == deviceId; });
    if (!listed) {
        qCWarning(lcRtc) << "Simulated engine has no device" << deviceId << "of type" << type;
        return -2;
    }
    m_currentDevice.insert(type, deviceId);
    return 0;
}

// Replaces the type's list. The current device survives only if it is still listed; otherwise the
// first entry becomes current, or an empty id when the list is empty.
void SimulatedEngine::setDevices(int type, const QList<RtcDeviceInfo> &devices)
{
    m_devices.insert(type, devices);
    const bool currentListed = std::any_of(devices.cbegin(), devices.cend(), [&](const RtcDeviceInfo &d) {
        return d.deviceId == m_currentDevice.value(type);
    });
    if (!currentListed)
        m_currentDevice.insert(type, devices.isEmpty() ? QString() : devices.first().deviceId);
}

// An existing entry with the same id is replaced, which updates its name; otherwise the device is
// appended. The Active event is not channel-bound, so it also arrives outside a channel.
void SimulatedEngine::addDevice(int type, const QString &deviceId, const QString &deviceName)
{
    QList<RtcDeviceInfo> devices = m_devices.value(type);
    const RtcDeviceInfo device{type, deviceId, deviceName};
    const auto it =
        std::find_if(devices.begin(), devices.end(), [&](const RtcDeviceInfo &d) { return d.deviceId == deviceId; });
    if (it != devices.end())
        *it = device;
    else
        devices.append(device);
    setDevices(type, devices);
    queue(0, false, [this, deviceId, type] {
        if (RtcEngineDelegate *handler = delegate())
            handler->deviceStateChanged(this, deviceId, type, RtcDeviceStateActive);
        delivered(QStringLiteral("deviceStateChanged(%1,%2,%3)").arg(deviceId).arg(type).arg(RtcDeviceStateActive));
    });
}

void SimulatedEngine::removeDevice(int type, const QString &deviceId)
{
    QList<RtcDeviceInfo> devices = m_devices.value(type);
    // Removing an unknown id changes nothing and sends no event.
    if (devices.removeIf([&](const RtcDeviceInfo &d) { return d.deviceId == deviceId; }) == 0)
        return;
    // If the removed device was the current one, setDevices() makes the first remaining device
    // current.
    setDevices(type, devices);
    queue(0, false, [this, deviceId, type] {
        if (RtcEngineDelegate *handler = delegate())
            handler->deviceStateChanged(this, deviceId, type, RtcDeviceStateUnplugged);
        delivered(QStringLiteral("deviceStateChanged(%1,%2,%3)").arg(deviceId).arg(type).arg(RtcDeviceStateUnplugged));
    });
}

int SimulatedEngine::muteLocalAudioStream(bool mute)
{
    record(QStringLiteral("muteLocalAudioStream(%1)").arg(describeBool(mute)));
    m_localAudioMuted = mute;
    return 0;
}

int SimulatedEngine::startScreenCapture(quintptr windowId, int captureFreq, int bitRate, QRect rect)
{
    record(QStringLiteral("startScreenCapture(%1,%2,%3,%4,%5,%6)")
               .arg(windowId)
               .arg(captureFreq)
               .arg(bitRate)
               .arg(rect.x())
               .arg(rect.y())
               .arg(describeSize(rect.size())));
    // A failing capture reports the error through the delegate and returns -1 without marking
    // capture as running.
    if (m_screenCaptureFails) {
        postToDelegate(
            [this](RtcEngineDelegate *delegate) { delegate->didOccurError(this, RtcErrorScreenCaptureFailed); });
        return -1;
    }
    m_screenCapturing = true;
    m_screenCaptureFrequency = captureFreq;
    return 0;
}

int SimulatedEngine::stopScreenCapture()
{
    record(QStringLiteral("stopScreenCapture()"));
    m_screenCapturing = false;
    return 0;
}

int SimulatedEngine::setSubscribeAllowlist(const QList<quint64> &uids)
{
    QStringList texts;
    for (const quint64 uid : uids)
        texts << QString::number(uid);
    // The uids are logged as a comma-separated list, which is empty when the list is empty.
    record(QStringLiteral("setSubscribeAllowlist(%1)").arg(texts.join(u',')));
    m_subscribeAllowlist = uids;
    return 0;
}

// The join and the first frame are two channel-bound steps. The second is queued only when the
// join runs, so it always comes after the join.
void SimulatedEngine::addRemoteUser(quint64 uid, QSize size)
{
    queue(0, true, [this, uid, size] {
        m_remoteSizes.insert(uid, size);
        if (RtcEngineDelegate *handler = delegate())
            handler->didJoinedOfUid(this, uid, elapsedMs());
        delivered(QStringLiteral("didJoinedOfUid(%1)").arg(uid));
        // The first frame follows the join, never overtakes it.
        queue(0, true, [this, uid] {
            // A removal queued before the join step ran will have run first, so the first frame is
            // skipped for that uid. A size change queued in between is reported as the current
            // size.
            if (!m_remoteSizes.contains(uid))
                return;
            const QSize current = m_remoteSizes.value(uid);
            if (RtcEngineDelegate *handler = delegate())
                handler->firstRemoteVideoDecodedOfUid(this, uid, current, elapsedMs());
            delivered(QStringLiteral("firstRemoteVideoDecodedOfUid(%1,%2)").arg(uid).arg(describeSize(current)));
            updatePainting();
        });
    });
}

// An unknown uid is ignored without any event. The renderer is cleared but not detached, so its
// view stays black until its canvas is set up again.
void SimulatedEngine::removeRemoteUser(quint64 uid, int reason)
{
    queue(0, true, [this, uid, reason] {
        if (m_remoteSizes.remove(uid) == 0)
            return;
        if (const auto renderer = m_renderers.renderer(uid))
            renderer->clear();
        updatePainting();
        if (RtcEngineDelegate *handler = delegate())
            handler->didOfflineOfUid(this, uid, reason);
        delivered(QStringLiteral("didOfflineOfUid(%1,%2)").arg(uid).arg(reason));
    });
}

// Sizes change only for uids that are present; later frames are painted at the new size from the
// next tick onward.
void SimulatedEngine::changeRemoteVideoSize(quint64 uid, QSize size)
{
    queue(0, true, [this, uid, size] {
        if (!m_remoteSizes.contains(uid))
            return;
        m_remoteSizes.insert(uid, size);
        if (RtcEngineDelegate *handler = delegate())
            handler->videoSizeChangedOfUid(this, uid, size, 0);
        delivered(QStringLiteral("videoSizeChangedOfUid(%1,%2)").arg(uid).arg(describeSize(size)));
    });
}

void SimulatedEngine::deliverNetworkQuality(quint64 uid, unsigned txQuality, unsigned rxQuality)
{
    queue(0, true, [this, uid, txQuality, rxQuality] {
        if (RtcEngineDelegate *handler = delegate())
            handler->networkQuality(this, uid, txQuality, rxQuality);
        delivered(QStringLiteral("networkQuality(%1,%2,%3)").arg(uid).arg(txQuality).arg(rxQuality));
    });
}

void SimulatedEngine::interruptConnection()
{
    queue(0, true, [this] {
        if (RtcEngineDelegate *handler = delegate())
            handler->connectionDidInterrupted(this);
        delivered(QStringLiteral("connectionDidInterrupted()"));
    });
}

void SimulatedEngine::loseConnection()
{
    queue(0, true, [this] {
        if (RtcEngineDelegate *handler = delegate())
            handler->connectionDidLost(this);
        delivered(QStringLiteral("connectionDidLost()"));
    });
}

// Errors are not channel-bound, so they are still delivered after leaving or rejoining.
void SimulatedEngine::deliverError(int errorCode)
{
    queue(0, false, [this, errorCode] {
        if (RtcEngineDelegate *handler = delegate())
            handler->didOccurError(this, errorCode);
        delivered(QStringLiteral("didOccurError(%1)").arg(errorCode));
    });
}

// All four conditions must hold. A join that was accepted without success never shows local video.
bool SimulatedEngine::isLocalVideoShown() const
{
    return m_videoEnabled && m_joined && m_localVideoEnabled && m_renderers.renderer(0);
}

// The timer runs only while some renderer can receive frames: the local one when it is shown, or a
// remote one when video is on and its uid has a renderer.
void SimulatedEngine::updatePainting()
{
    bool anything = isLocalVideoShown();
    for (auto it = m_remoteSizes.cbegin(); !anything && it != m_remoteSizes.cend(); ++it)
        anything = m_videoEnabled && m_renderers.renderer(it.key()) != nullptr;
    if (anything && !m_frameTimer.isActive())
        m_frameTimer.start();
    else if (!anything)
        m_frameTimer.stop();
}

// One frame counter drives every pattern, so all tiles move in step. The first-local-frame event
// fires once per join, because leaveChannel() resets the flag.
void SimulatedEngine::paintFrames()
{
    ++m_frameNumber;
    if (isLocalVideoShown()) {
        QString camera;
        for (const RtcDeviceInfo &device : m_devices.value(RtcDeviceTypeVideoCapture)) {
            if (device.deviceId == m_currentDevice.value(RtcDeviceTypeVideoCapture))
                camera = device.deviceName;
        }
        // isLocalVideoShown() has just confirmed that renderer 0 exists. The caption is the
        // current camera's name, which makes a camera switch visible.
        m_renderers.renderer(0)->pushFrame(testPattern(m_localVideoSize, m_localUid, m_frameNumber, camera));
        if (!m_firstLocalFrameDelivered) {
            m_firstLocalFrameDelivered = true;
            const QSize size = m_localVideoSize;
            queue(0, true, [this, size] {
                if (RtcEngineDelegate *handler = delegate())
                    handler->firstLocalVideoFrameWithSize(this, size, elapsedMs());
                delivered(QStringLiteral("firstLocalVideoFrameWithSize(%1)").arg(describeSize(size)));
            });
        }
    }
    // Local frames are already covered by isLocalVideoShown(); remote frames also need video
    // enabled.
    if (!m_videoEnabled)
        return;
    for (auto it = m_remoteSizes.cbegin(); it != m_remoteSizes.cend(); ++it) {
        if (const auto renderer = m_renderers.renderer(it.key()))
            renderer->pushFrame(testPattern(it.value(), it.key(), m_frameNumber));
    }
}

// An empty size yields a null image. Each bar's edges come from integer division of the full
// width, so the seven bars tile it exactly. At a width of 640, for example, the bars start at 0,
// 91, 182 and so on.
QImage SimulatedEngine::testPattern(QSize size, quint64 uid, int frameNumber, const QString &caption)
{
    if (size.isEmpty())
        return {};
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    static const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    constexpr int barCount = int(std::size(bars));
    for (int i = 0; i < barCount; ++i) {
        const int left = size.width() * i / barCount;
        const int right = size.width() * (i + 1) / barCount;
        painter.fillRect(QRect(left, 0, right - left, size.height()), bars[i].darker(120));
    }
    // At a width of 640, the bar is 26 px wide, the travel is 666 and the step is 10. Frame 1 then
    // puts the bar at x = -16, entering from the left; once it passes the right edge, the modulo
    // brings it back.
    const int barWidth = qMax(2, size.width() / 24);
    const int travel = size.width() + barWidth;
    const int x = (frameNumber * qMax(1, size.width() / 60)) % travel - barWidth;
    painter.fillRect(QRect(x, 0, barWidth, size.height()), Qt::white);

    QFont font = painter.font();
    // The text scales with the frame, with a floor of 8 px; a frame 360 px high gets 36 px text.
    font.setPixelSize(qMax(8, size.height() / 10));
    painter.setFont(font);
    const QString text =
        caption.isEmpty() ? QStringLiteral("uid %1").arg(uid) : QStringLiteral("uid %1\n%2").arg(uid).arg(caption);
    // The caption box is padded 12 px across and 6 px down, and drawn in translucent black so the
    // text stays legible over any bar.
    QRect textBox = painter.boundingRect(image.rect(), Qt::AlignCenter, text).adjusted(-12, -6, 12, 6);
    painter.fillRect(textBox, QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}
