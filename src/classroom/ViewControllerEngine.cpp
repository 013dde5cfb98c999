// The classroom controller's engine control: creating the engine, local video, joining and leaving the
// channel, the uid-to-tile look-ups, and every engine event it handles.
#include "ViewController.h"

#include "CountDownClock.h"
#include "LocalizedStrings.h"
#include "LogData.h"
#include "Logging.h"
#include "LoginView.h"
#include "NotificationCenter.h"
#include "PlatformApi.h"
#include "SharedState.h"
#include "TimerGate.h"
#include "ToastUtils.h"
#include "VideoCanvas.h"
#include "VideoStatusBar.h"
#include "VideoView.h"

#include <QPointer>
#include <QTimer>

namespace {
// The number of last-mile samples that lastmileQuality collects before it ends the test and judges
// their average.
constexpr int kLastmileSampleCount = 5;
// The highest quality value still accepted. Both a single report in networkQuality and the
// rounded-up last-mile average count any value above 3 as bad.
constexpr unsigned kWorstAcceptableQuality = 3;
} // namespace

// The own channel uid as the engine's unsigned uid. videoCanvasForUser and networkQuality put this
// value in place of uid 0.
quint64 ViewController::channelUidMineValue() const
{
    return quint64(ReplyValues::toInt64(m_state.channelUidMine));
}

// Decimal text of a uid, which the enter and exit log reports wrap in a ReplyValue.
QString ViewController::uidText(quint64 uid) const
{
    return QString::number(uid);
}

// Creates the engine for the stored app id with this controller passed as the delegate, and keeps
// it in SharedState. The methods below get it through engine() and skip their work when that
// yields none.
void ViewController::initializeRtcEngine()
{
    RtcEngineKit *kit = RtcEngineKit::sharedEngineWithAppId(m_state.rtcAppId, this);
    SharedState::shared()->setRtcKit(kit);
}

void ViewController::setupVideo()
{
    RtcEngineKit *kit = engine();
    if (!kit)
        return;
    kit->enableVideo();
    kit->setVideoProfile(int(m_state.rtcVideoProfile), false);
    // Recording the applied profile lets joinChannel call setVideoProfile again only when the
    // lesson asks for a different one.
    m_engineVideoProfile = m_state.rtcVideoProfile;
}

void ViewController::setupLocalVideo()
{
    RtcEngineKit *kit = engine();
    if (!kit)
        return;
    // Each volume call is made only when its stored setting is positive, and the level passed is a
    // fixed 100.
    if (m_state.playVolume > 0)
        kit->adjustPlaybackSignalVolume(100);
    if (m_state.recordVolume > 0)
        kit->adjustRecordingSignalVolume(100);
    // The same both-positive condition makes joinSucceeded show the headphones toast.
    if (m_state.audioProfile > 0 && m_state.audioScenario > 0)
        kit->setAudioProfile(4, 2);

    RtcVideoCanvas canvas;
    // The local canvas is set up with uid 0.
    canvas.uid = 0;
    VideoCanvas *own = nullptr;
    // The own tile is chosen by user type: 0 is the student, 1 the teacher and 3 the assistant.
    // Any other type leaves own null, so no tile is marked online and the canvas has no view, yet
    // setupLocalVideo is still called.
    switch (ReplyValues::toInt64(m_state.userType)) {
    case 0:
        own = m_videoView->videoCanvasStudent();
        break;
    case 1:
        own = m_videoView->videoCanvasTeacher();
        break;
    case 3:
        own = m_videoView->videoCanvasAssistant();
        break;
    default:
        break;
    }
    if (own) {
        own->setUserOnline(true);
        canvas.view = own->videoView();
    }
    canvas.renderMode = RtcRenderModeFit;
    kit->setupLocalVideo(&canvas);
}

void ViewController::joinChannel()
{
    RtcEngineKit *kit = engine();
    // The pass identifies this join attempt. The success callback and the timeout both carry it,
    // and joinSucceeded and joinFailed ignore a pass that no longer equals m_state.pass, so late
    // events of an earlier attempt do nothing.
    const quint64 pass = m_state.pass;
    if (!kit) {
        joinFailed(pass);
        return;
    }
    // The lesson may ask for another video profile than the one the engine was created with.
    if (m_state.rtcVideoProfile > 0 && m_state.rtcVideoProfile != m_engineVideoProfile) {
        kit->setVideoProfile(int(m_state.rtcVideoProfile), false);
        m_engineVideoProfile = m_state.rtcVideoProfile;
    }
    // Only the lesson's roles are received: anyone else in the room has no tile, and each received participant
    // costs the engine a connection.
    QList<quint64> roles;
    for (const ReplyValue &uid : {m_state.channelUidStudent, m_state.channelUidTeacher, m_state.channelUidAssistant}) {
        // Role uids that convert to 0 or less are left out. For example, a lesson without an
        // assistant subscribes to two uids only.
        if (const qint64 value = ReplyValues::toInt64(uid); value > 0)
            roles.append(quint64(value));
    }
    kit->setSubscribeAllowlist(roles);
    // The flag is set before joinChannelByToken because joinSucceeded, joinFailed, joinRefused and
    // mediaUnavailable all act only while it is true.
    m_joining = true;
    // The engine may hold the block longer than this controller lives.
    const QPointer<ViewController> self(this);
    const int result = kit->joinChannelByToken(
        ReplyValues::toText(m_state.channelKey), ReplyValues::toText(m_state.channelName), QString(),
        quint64(ReplyValues::toInt64(m_state.userId)), [self, pass](const QString &, quint64, int) {
            // The QPointer turns null once the controller is destroyed, so a callback that comes
            // later does nothing.
            if (self)
                self->joinSucceeded(pass);
        });
    // A nonzero result is a refusal made at once. m_joining is still true here, so joinFailed
    // tears the attempt down.
    if (result != 0) {
        qCWarning(lcClassroom) << "The engine refused to join the channel:" << result;
        joinFailed(pass);
        return;
    }
    // The timeout connection of any earlier attempt is removed first, so the timer triggers only
    // the current pass. It fires after m_joinTimeoutMs unless joinSucceeded or stopEngineSide
    // stops it.
    disconnect(m_joinTimer, nullptr, this, nullptr);
    connect(m_joinTimer, &GatedTimer::timeout, this, [this, pass] { joinFailed(pass); });
    m_joinTimer->start(m_joinTimeoutMs);
}

void ViewController::joinSucceeded(quint64 pass)
{
    // A success that arrives after the join was given up, or for an earlier pass, must not open
    // the class.
    if (pass != m_state.pass || !m_joining)
        return;
    m_joining = false;
    m_joinTimer->stop();
    // The own tile is looked up by userId, so it is marked online only when that value equals one
    // of the role uids.
    updateUserOnlineStatus(quint64(ReplyValues::toInt64(m_state.userId)), true);
    LogData::defaultLogData()->reportUserEnter(m_state.channelUidMine, m_state.channelUidMine, m_state.meetingId,
                                               m_state.userToken);
    SharedState::shared()->setScreenShare(false);
    m_loginView->setLoginStatus(4);
    changeViewStatus(1);
    startClocks();
    // A music lesson's sound is sent as played: an echo canceller would take a note played in unison for the
    // echo of the partner's and remove it, so what the speaker plays reaches the others unless it is heard
    // through headphones.
    if (m_state.audioProfile > 0 && m_state.audioScenario > 0)
        ToastUtils::showToast(localizedString(QStringLiteral("TOAST_MSG_USE_HEADPHONES_FOR_MUSIC")), true);
}

void ViewController::joinFailed(quint64 pass)
{
    if (pass != m_state.pass || !m_joining)
        return;
    // stopEngineSide clears m_joining. A second failure for the same pass, such as the timeout
    // after an engine error, is then ignored.
    stopEngineSide();
    setAllTilesOffline();
    failStep(localizedString(QStringLiteral("OVERLAY_MSG_UNKOWN_REASON")));
}

void ViewController::leaveChannel()
{
    // The channel is left before the screen share is stopped. The capture is stopped only when an
    // engine exists and the share flag is set, but the flag is cleared in every case.
    stopEngineSide();
    SharedState *delegate = SharedState::shared();
    // Nothing of the screen may go on being sent once the class is over.
    if (RtcEngineKit *kit = engine(); kit && delegate->screenShare())
        kit->stopScreenCapture();
    delegate->setScreenShare(false);
    m_videoView->countDownClock()->stopCount();
    setAllTilesOffline();
    // The report outlives this controller when the application ends, and a report of an earlier class may
    // still be on its way: only this class's report may end the application.
    const quint64 report = ++m_exitReportCount;
    // Every leave takes a new number. exitReportFinished acts only on the number still pending, so
    // the late callback of an earlier leave neither clears it nor ends the application.
    m_pendingExitReport = report;
    const QPointer<ViewController> self(this);
    LogData::defaultLogData()->reportUserExit(m_state.channelUidMine, m_state.channelUidMine, m_state.meetingId,
                                              m_state.userToken, [self, report](bool) {
                                                  if (self)
                                                      self->exitReportFinished(report);
                                              });
}

void ViewController::stopEngineSide()
{
    // This is the teardown shared by leaving, a failed join and unavailable media. Clearing the
    // flag makes any later join callback or error for this attempt a no-op.
    m_joining = false;
    m_joinTimer->stop();
    if (RtcEngineKit *kit = engine()) {
        kit->leaveChannel(nullptr);
        // A null canvas detaches the local preview from its tile.
        kit->setupLocalVideo(nullptr);
    }
    detachRemoteVideo();
}

void ViewController::detachRemoteVideo()
{
    // Each role uid above 0 gets a canvas with its uid but no view, which unbinds that
    // participant's video. didOfflineOfUid does the same for a single uid.
    RtcEngineKit *kit = engine();
    if (!kit)
        return;
    for (const ReplyValue &uid : {m_state.channelUidStudent, m_state.channelUidTeacher, m_state.channelUidAssistant}) {
        const qint64 value = ReplyValues::toInt64(uid);
        if (value <= 0)
            continue;
        RtcVideoCanvas canvas;
        canvas.uid = quint64(value);
        kit->setupRemoteVideo(canvas);
    }
}

void ViewController::setAllTilesOffline()
{
    m_videoView->videoCanvasStudent()->setUserOnline(false);
    m_videoView->videoCanvasTeacher()->setUserOnline(false);
    m_videoView->videoCanvasAssistant()->setUserOnline(false);
    // The layout is invalidated once, after all three tiles have changed.
    m_videoView->invalidateViewLayout();
}

void ViewController::exitReportFinished(quint64 report)
{
    if (report != m_pendingExitReport)
        return;
    // Zero means that no exit report is outstanding, and terminateAfterExitReport relies on this.
    m_pendingExitReport = 0;
    if (m_terminateAfterExitReport) {
        m_terminateAfterExitReport = false;
        terminateApplication();
    }
}

void ViewController::terminateAfterExitReport()
{
    // With no report pending, the application ends at once. Otherwise the flag waits for the
    // report, and a single-shot timer of m_exitReportWaitMs acts as a bound. Whichever comes first
    // clears the flag, so the other does nothing and terminateApplication runs only once.
    if (m_pendingExitReport == 0) {
        terminateApplication();
        return;
    }
    m_terminateAfterExitReport = true;
    QTimer::singleShot(m_exitReportWaitMs, this, [this] {
        if (!m_terminateAfterExitReport)
            return;
        m_terminateAfterExitReport = false;
        qCWarning(lcClassroom) << "The exit report did not complete in time; ending anyway";
        terminateApplication();
    });
}

bool ViewController::isValidUserId(quint64 uid) const
{
    // A uid counts as valid only when it equals one of the three role uids.
    return tileForRoleUid(uid) != nullptr;
}

VideoCanvas *ViewController::tileForRoleUid(quint64 uid) const
{
    // The uid is reinterpreted as signed and compared with the role uids in the order student,
    // teacher, assistant. If two roles share a uid, the first match wins.
    const qint64 value = qint64(uid);
    if (value == ReplyValues::toInt64(m_state.channelUidStudent))
        return m_videoView->videoCanvasStudent();
    if (value == ReplyValues::toInt64(m_state.channelUidTeacher))
        return m_videoView->videoCanvasTeacher();
    if (value == ReplyValues::toInt64(m_state.channelUidAssistant))
        return m_videoView->videoCanvasAssistant();
    return nullptr;
}

VideoCanvas *ViewController::videoCanvasForUser(quint64 uid) const
{
    // Uid 0 is replaced by the own channel uid. With channelUidMine 1002, uid 0 gives the tile
    // whose role uid is 1002.
    return tileForRoleUid(uid == 0 ? channelUidMineValue() : uid);
}

QWidget *ViewController::canvasViewForUser(quint64 uid) const
{
    VideoCanvas *tile = videoCanvasForUser(uid);
    // The view is null when the uid matches no role.
    return tile ? tile->videoView() : nullptr;
}

void ViewController::updateUserOnlineStatus(quint64 uid, bool online)
{
    if (VideoCanvas *tile = tileForRoleUid(uid))
        tile->setUserOnline(online);
}

void ViewController::firstLocalVideoFrameWithSize(RtcEngineKit *, QSize size, int)
{
    // The own tile is found through userId, not the channel uid. When that value matches no role,
    // nothing is sized, but the layout is still invalidated.
    if (VideoCanvas *tile = videoCanvasForUser(quint64(ReplyValues::toInt64(m_state.userId))))
        tile->setVideoSize(size);
    m_videoView->invalidateViewLayout();
}

void ViewController::firstRemoteVideoDecodedOfUid(RtcEngineKit *engine, quint64 uid, QSize size, int)
{
    // Remote video is bound only at the first decoded frame. The canvas gets the tile's view, the
    // tile is marked online and its size is recorded, all for role uids only.
    if (!isValidUserId(uid))
        return;
    RtcVideoCanvas canvas;
    canvas.uid = uid;
    canvas.view = canvasViewForUser(uid);
    canvas.renderMode = RtcRenderModeFit;
    engine->setupRemoteVideo(canvas);
    updateUserOnlineStatus(uid, true);
    if (VideoCanvas *tile = videoCanvasForUser(uid))
        tile->setVideoSize(size);
    m_videoView->invalidateViewLayout();
}

void ViewController::videoSizeChangedOfUid(RtcEngineKit *, quint64 uid, QSize size, int)
{
    VideoCanvas *tile = tileForRoleUid(uid);
    // A size change for a uid that matches no role is ignored.
    if (!tile)
        return;
    tile->setVideoSize(size);
    m_videoView->invalidateViewLayout();
}

void ViewController::didJoinedOfUid(RtcEngineKit *, quint64 uid, int)
{
    // Only a role participant's arrival is logged. The tile goes online later, at the first
    // decoded frame.
    if (!isValidUserId(uid))
        return;
    LogData::defaultLogData()->reportUserEnter(ReplyValue(uidText(uid)), m_state.channelUidMine, m_state.meetingId,
                                               m_state.userToken);
}

void ViewController::didOfflineOfUid(RtcEngineKit *engine, quint64 uid, int)
{
    if (!isValidUserId(uid))
        return;
    // A canvas with the uid but no view unbinds the departed participant's video before the tile
    // is marked offline and the exit is logged.
    RtcVideoCanvas canvas;
    canvas.uid = uid;
    canvas.renderMode = RtcRenderModeFit;
    engine->setupRemoteVideo(canvas);
    updateUserOnlineStatus(uid, false);
    m_videoView->invalidateViewLayout();
    LogData::defaultLogData()->reportUserExit(ReplyValue(uidText(uid)), m_state.channelUidMine, m_state.meetingId,
                                              m_state.userToken);
}

void ViewController::connectionDidInterrupted(RtcEngineKit *)
{
    // Only a network error is reported here; nothing in the view changes.
    LogData::defaultLogData()->reportNetError(m_state.channelUidMine, m_state.channelUidMine, m_state.meetingId,
                                              m_state.userToken);
}

void ViewController::connectionDidLost(RtcEngineKit *)
{
    // The engine goes on joining again; the user learns why the others froze or went.
    ToastUtils::showToast(localizedString(QStringLiteral("TOAST_MSG_CONNECTION_LOST")), true);
}

void ViewController::didOccurError(RtcEngineKit *engine, int errorCode)
{
    // Errors are routed here. Unavailable media fails the step under way. Every code except a
    // failed screen capture goes to joinRefused, which keeps only the join-range codes. A failed
    // screen capture clears the share flag and shows an alert whose actions do nothing.
    if (errorCode == RtcErrorMediaUnavailable) {
        mediaUnavailable(engine);
        return;
    }
    if (errorCode != RtcErrorScreenCaptureFailed) {
        joinRefused(errorCode);
        return;
    }
    // The class goes on with the camera; the teacher learns why the screen is not shown.
    SharedState::shared()->setScreenShare(false);
    alertMsg(
        localizedString(QStringLiteral("ALERT_SHARE_SCREEN_FAILED_MSG")),
        localizedString(QStringLiteral("ALERT_SHARE_SCREEN_FAILED_TITLE")),
        localizedString(QStringLiteral("ALERT_BUTTON_OK")), QString(), [] {}, [] {});
}

void ViewController::networkQuality(RtcEngineKit *, quint64 uid, unsigned txQuality, unsigned rxQuality)
{
    // The worse of the sending and receiving quality is used. For example, tx 2 and rx 4 give 4.
    const unsigned worse = qMax(txQuality, rxQuality);
    if (VideoCanvas *tile = videoCanvasForUser(uid))
        tile->setNetstatStrength(worse);
    // Uid 0 stands for the user's own connection, as in videoCanvasForUser.
    const quint64 subject = uid == 0 ? channelUidMineValue() : uid;
    VideoCanvas *tile = tileForRoleUid(subject);
    if (!tile)
        return;
    // The assistant's record is only the default. Because tile is one of the three role tiles, it
    // remains the choice only for the assistant tile.
    quint64 *latest = &m_state.assistantLatestNetworkQuality;
    QString toastKey = QStringLiteral("TOAST_MSG_BAD_NETWORK_QUALITY_OF_ASSISTANT");
    if (tile == m_videoView->videoCanvasStudent()) {
        latest = &m_state.studentLatestNetworkQuality;
        toastKey = QStringLiteral("TOAST_MSG_BAD_NETWORK_QUALITY_OF_STUDENT");
    } else if (tile == m_videoView->videoCanvasTeacher()) {
        latest = &m_state.teacherLatestNetworkQuality;
        toastKey = QStringLiteral("TOAST_MSG_BAD_NETWORK_QUALITY_OF_TEACHER");
    }
    *latest = worse;
    // The toast is shown on every report above 3: a value of 4 warns, a value of 3 does not.
    if (*latest > kWorstAcceptableQuality) {
        // The user's own connection gets its own words; another participant's names the role.
        if (subject == channelUidMineValue())
            toastKey = QStringLiteral("TOAST_MSG_BAD_NETWORK_QUALITY_OF_LOCAL");
        ToastUtils::showToast(localizedString(toastKey), true);
    }
}

void ViewController::lastmileQuality(RtcEngineKit *engine, unsigned quality)
{
    // A sample that arrives after the test ended (or for an abandoned pass) must not judge anything again.
    if (!m_lastmileTestRunning)
        return;
    // A testing toast is shown for each sample.
    ToastUtils::showToast(localizedString(QStringLiteral("TOAST_MSG_TEST_NETWORK_QUALITY")), true);
    m_state.lastMileQulitySamples.append(quality);
    if (m_state.lastMileQulitySamples.size() < kLastmileSampleCount)
        return;
    // The timeout timer is stopped, and the cleared flag also stops networkTestTimedOut from
    // judging again.
    m_lastmileTestRunning = false;
    m_networkTestTimer->stop();
    engine->disableLastmileTest();
    ToastUtils::removeAllToasts();
    quint64 sum = 0;
    for (qint64 sample : m_state.lastMileQulitySamples)
        sum += quint64(sample);
    const quint64 n = quint64(m_state.lastMileQulitySamples.size());
    // Adding n - 1 rounds the mean up. Samples 1, 1, 1, 1, 2 give (6 + 4) / 5 = 2, which passes.
    // Samples 3, 3, 3, 3, 4 give (16 + 4) / 5 = 4, which fails.
    const quint64 average = (sum + n - 1) / n; // the mean, rounded up
    NotificationCenter::defaultCenter().post(
        StepNotification::LoginStep3Done,
        average > kWorstAcceptableQuality
            ? StepNotification::failure(localizedString(QStringLiteral("OVERLAY_MSG_NETWORK_QUALITY_DISSATISFY")))
            : StepNotification::success());
}

void ViewController::networkTestTimedOut(quint64 pass)
{
    // If fewer than five samples arrive in time, the step fails with the same message as a bad
    // average.
    if (pass != m_state.pass || !m_lastmileTestRunning)
        return;
    m_lastmileTestRunning = false;
    if (RtcEngineKit *kit = engine())
        kit->disableLastmileTest();
    ToastUtils::removeAllToasts();
    NotificationCenter::defaultCenter().post(
        StepNotification::LoginStep3Done,
        StepNotification::failure(localizedString(QStringLiteral("OVERLAY_MSG_NETWORK_QUALITY_DISSATISFY"))));
}

void ViewController::mediaUnavailable(RtcEngineKit *engine)
{
    // Neither the network nor a retry is to blame: the step under way fails with what is missing.
    const QString text = localizedString(QStringLiteral("OVERLAY_MSG_MEDIA_UNAVAILABLE"));
    // A running last-mile test takes precedence. Otherwise a join under way fails, and with
    // neither running nothing happens.
    if (m_lastmileTestRunning) {
        m_lastmileTestRunning = false;
        m_networkTestTimer->stop();
        engine->disableLastmileTest();
        ToastUtils::removeAllToasts();
        NotificationCenter::defaultCenter().post(StepNotification::LoginStep3Done, StepNotification::failure(text));
    } else if (m_joining) {
        stopEngineSide();
        setAllTilesOffline();
        failStep(text);
    }
}

void ViewController::joinRefused(int errorCode)
{
    // Only a join under way can be refused; an error of a join already abandoned or joined does nothing here.
    if (errorCode < RtcErrorJoinFailed || errorCode > RtcErrorConnectionFailed || !m_joining)
        return;
    qCWarning(lcClassroom) << "The engine could not join the channel, error" << errorCode;
    // The current pass is used, so joinFailed's pass check always passes and only its m_joining
    // check applies.
    joinFailed(m_state.pass);
}

void ViewController::deviceStateChanged(RtcEngineKit *engine, const QString &, int deviceType, int)
{
    SharedState *delegate = SharedState::shared();
    // Only camera and microphone changes are handled.
    if (deviceType != RtcDeviceTypeVideoCapture && deviceType != RtcDeviceTypeAudioRecording)
        return;
    const QList<RtcDeviceInfo> devices = engine->enumerateDevices(deviceType);
    const bool camera = deviceType == RtcDeviceTypeVideoCapture;
    const QString current =
        camera ? delegate->currentVideoCaptureDeviceName() : delegate->currentAudioRecordingDeviceName();
    QString name = QStringLiteral(""); // recorded, though empty: no device of this kind is left
    // The first device in the list is always the one chosen. When it already has the current name,
    // nothing changes, even if the other devices did.
    if (!devices.isEmpty()) {
        const RtcDeviceInfo &first = devices.first();
        if (first.deviceName == current)
            return;
        // The engine is switched before the new name is stored in SharedState.
        engine->setDevice(deviceType, first.deviceId);
        name = first.deviceName;
    }
    if (camera)
        delegate->setCurrentVideoCaptureDeviceName(name);
    else
        delegate->setCurrentAudioRecordingDeviceName(name);
}
