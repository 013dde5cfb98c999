// The classroom controller's state and its sign-in sequence: start-up, the step notifications and their
// handlers, the join action, lesson links and the failure overlay.
#include "ViewController.h"

#include "AppData.h"
#include "Clock.h"
#include "DeviceSelector.h"
#include "LocalizedStrings.h"
#include "Logging.h"
#include "LoginView.h"
#include "NotificationCenter.h"
#include "OverlayView.h"
#include "PlatformApi.h"
#include "SharedState.h"
#include "TimerGate.h"
#include "VideoCanvas.h"
#include "VideoControlBar.h"
#include "VideoStatusBar.h"
#include "VideoView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QMouseEvent>
#include <QUrl>
#include <cmath>
#include <utility>

namespace {

bool isSuccess(const Notification &notification)
{
    return StepNotification::isSuccess(notification);
}

QString objectText(const Notification &notification)
{
    return StepNotification::message(notification);
}

// A finite JSON number, or a text that is a finite number and nothing else ("inf" and "nan" are no times).
bool isNumeric(const ReplyValue &value)
{
    if (value.isDouble())
        return std::isfinite(value.toDouble());
    if (!value.isString())
        return false;
    bool ok = false;
    const double number = value.toString().trimmed().toDouble(&ok);
    return ok && std::isfinite(number);
}

// Everything the class needs from the meeting data: the channel to join, every role's uid (a null uid would
// silently match nobody, and one beyond the 64-bit range would be read as another user's), and the lesson's times.
bool isMeetingDataComplete(const ClassroomState &state)
{
    const auto uidPresent = [](const ReplyValue &uid) {
        return ReplyValues::isPresent(uid) && !uid.isNull() && ReplyValues::fitsInt64(uid);
    };
    return ReplyValues::isNonEmptyText(state.channelName) && ReplyValues::isNonEmptyText(state.channelKey) &&
           uidPresent(state.channelUidMine) && uidPresent(state.channelUidStudent) &&
           uidPresent(state.channelUidTeacher) && uidPresent(state.channelUidAssistant) &&
           isNumeric(state.lessonStartTime) && isNumeric(state.lessonDuration);
}
} // namespace

ViewController::ViewController(QObject *parent)
    : QObject(parent),
      // exit(), not quit(): quit() first asks every window to close, and during a class the main window
      // answers that with the leave alert again instead of ending.
      m_terminate([] {
          QMetaObject::invokeMethod(
              qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
      }),
      m_platform(std::make_unique<PlatformApi>(m_state))
{
    m_platform->setSignInViewCallback([this](const SignInViewUpdate &update) {
        m_videoView->setUserTypeMine(update.userTypeMine);
        m_videoView->statusBar()->setRecStatusHidden(update.recStatusHidden);
        m_videoView->controlBar()->setShareScreenEnable(update.shareScreenEnable);
    });
}

ViewController::~ViewController()
{
    NotificationCenter::defaultCenter().removeObserver(this);
    if (RtcEngineKit *kit = engine(); kit && kit->delegate() == this)
        kit->setDelegate(nullptr);
}

QWidget *ViewController::view()
{
    if (!m_view) {
        m_view = new QWidget;
        m_view->setObjectName(QStringLiteral("classroomView"));
        m_view->installEventFilter(this);
    }
    return m_view;
}

RtcEngineKit *ViewController::engine() const
{
    SharedState *delegate = SharedState::shared();
    return delegate ? delegate->rtcKit() : nullptr;
}

void ViewController::viewDidLoad()
{
    view();
    m_state.appDataStatus = 0;
    m_state.needHide = false;
    m_state.localAudiomute = false;
    m_state.lastMileQulitySamples.clear();
    loadLatestConfig();
    setupSubViews();
    layoutSubViews();
    addTrackArea();
    getAppConfig();

    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(this, StepNotification::GetAppConfigDone,
                       [this](const Notification &n) { getAppConfigDone(n); });
    center.addObserver(this, StepNotification::HandleAppConfigDone,
                       [this](const Notification &n) { handleAppConfigDone(n); });
    center.addObserver(this, StepNotification::LoginStep1Done, [this](const Notification &n) { loginStep1Done(n); });
    center.addObserver(this, StepNotification::LoginStep2Done, [this](const Notification &n) { loginStep2Done(n); });
    center.addObserver(this, StepNotification::LoginStep3Done, [this](const Notification &n) { loginStep3Done(n); });
}

void ViewController::loadLatestConfig()
{
    m_state.enableScreenSharing = false;
    m_state.enableShowRecodingStatus = false;
    m_state.rtcAppId = AppData::defaultAppData()->getRtcAppId();
    m_state.rtcVideoProfile = AppData::defaultAppData()->getRtcVideoProfile();
}

void ViewController::setupSubViews()
{
    m_state.viewStatus = 0;

    m_loginView = new LoginView(m_view);
    m_loginView->setLoginAction([this](QObject *sender) { buttonLoginClicked(sender); });
    m_loginView->setLoginStatus(0);
    m_loginViewController = new LoginViewController(this);
    m_loginViewController->setView(m_loginView);

    m_videoView = new VideoView(m_view->rect(), m_view);
    m_videoView->hide();
    VideoControlBar *bar = m_videoView->controlBar();
    bar->setHangupAction([this](QObject *sender) { buttonHangupClicked(sender); });
    bar->setMuteAction([this](QObject *sender) { buttonMuteClicked(sender); });
    bar->setSettingAction([this](QObject *sender) { buttonSettingClicked(sender); });
    bar->setChangeLayoutAction([this](QObject *sender) { buttonChangeLayoutClicked(sender); });
    bar->setShareScreenAction([this](QObject *sender) { buttonScreenShareClicked(sender); });

    m_overlayView = new OverlayView(m_view);

    m_overlayTimer = new GatedTimer(this);
    m_overlayTimer->setSingleShot(true);
    connect(m_overlayTimer, &GatedTimer::timeout, this, &ViewController::handleOverlayTimer);
    m_joinTimer = new GatedTimer(this);
    m_joinTimer->setSingleShot(true);
    m_networkTestTimer = new GatedTimer(this);
    m_networkTestTimer->setSingleShot(true);
}

void ViewController::layoutSubViews()
{
    // The three views always fill the window's content.
    const QRect bounds = m_view->rect();
    for (QWidget *child : {static_cast<QWidget *>(m_loginView), static_cast<QWidget *>(m_videoView),
                           static_cast<QWidget *>(m_overlayView)}) {
        if (child)
            child->setGeometry(bounds);
    }
}

QJsonObject ViewController::buildCommonRequestField() const
{
    return PlatformApi::buildCommonRequestField();
}

void ViewController::getAppConfig()
{
    m_platform->getAppConfig();
}

void ViewController::getUserInfoByCode(const QString &code)
{
    m_platform->getUserInfoByCode(code);
}

void ViewController::getMeetingInfoById(const ReplyValue &meetingId, const ReplyValue &token,
                                        const ReplyValue &userType)
{
    m_platform->getMeetingInfoById(meetingId, token, userType);
}

void ViewController::getAppConfigDone(const Notification &notification)
{
    if (isSuccess(notification)) {
        // A reply without an App ID keeps the one loaded at start-up, and the stored one stays as it is.
        if (m_platform->configGaveRtcAppId())
            AppData::defaultAppData()->setRtcAppId(m_state.rtcAppId);
        AppData::defaultAppData()->setRtcVideoProfile(m_state.rtcVideoProfile);
        const qint64 updateType = ReplyValues::toInt64(m_state.updateType);
        const QUrl updateUrl(ReplyValues::toText(m_state.updateUrl), QUrl::StrictMode);
        // Only a web page is ever opened from the update notice.
        const bool urlUsable = updateUrl.isValid() && (updateUrl.scheme() == QLatin1String("http") ||
                                                       updateUrl.scheme() == QLatin1String("https"));
        auto openUpdatePage = [updateUrl, urlUsable] {
            if (urlUsable)
                QDesktopServices::openUrl(updateUrl);
            else
                qCWarning(lcClassroom) << "The update notice carries no usable web address";
        };
        const QString title = localizedString(QStringLiteral("ALERT_UPDATE_TITLE"));
        const QString message = ReplyValues::toText(m_state.updateMsg);
        if (updateType == 1) {
            alertMsg(message, title, localizedString(QStringLiteral("ALERT_BUTTON_OK")),
                     localizedString(QStringLiteral("ALERT_BUTTON_CANCEL")), openUpdatePage, [] {});
        } else if (updateType == 2) {
            alertMsg(
                message, title, localizedString(QStringLiteral("ALERT_BUTTON_OK")), QString(),
                [this, openUpdatePage] {
                    openUpdatePage();
                    leaveAndTerminate();
                },
                [] {});
        }
    }
    NotificationCenter::defaultCenter().post(StepNotification::HandleAppConfigDone, StepNotification::done());
}

void ViewController::handleAppConfigDone(const Notification &)
{
    initializeRtcEngine();
    setupVideo();
    fillDevicePopUps();
    // The engine lists its devices once it has started, off this thread: the screen is usable meanwhile, and
    // the pop-ups are filled again when the devices come (before any join that waited for them).
    if (RtcEngineKit *kit = engine(); kit && !kit->isDeviceListReady())
        connect(kit, &RtcEngineKit::deviceListReady, this, &ViewController::fillDevicePopUps, Qt::SingleShotConnection);
    if (!m_loginView->getLessonCode().isEmpty())
        buttonLoginClicked(nullptr);
    else
        m_loginView->setLoginStatus(1);
    m_state.appDataStatus = 1;
}

void ViewController::fillDevicePopUps()
{
    if (RtcEngineKit *kit = engine()) {
        m_loginView->cameraSelector()->setSelections(kit->enumerateDevices(RtcDeviceTypeVideoCapture));
        m_loginView->recordingSelector()->setSelections(kit->enumerateDevices(RtcDeviceTypeAudioRecording));
    }
}

void ViewController::buttonLoginClicked(QObject *)
{
    if (m_closing)
        return;
    // A join reads the devices chosen in the pop-ups: before the engine has listed any, it waits for them.
    if (RtcEngineKit *kit = engine(); kit && !kit->isDeviceListReady()) {
        m_loginView->setLoginStatus(3);
        if (!std::exchange(m_joinWaitsForDevices, true)) {
            connect(
                kit, &RtcEngineKit::deviceListReady, this,
                [this] {
                    m_joinWaitsForDevices = false;
                    buttonLoginClicked(nullptr);
                },
                Qt::SingleShotConnection);
        }
        return;
    }
    // A new pass: whatever the old one still has on its way (replies, samples, timers) becomes inert, and a
    // network test or a join it left running in the engine is stopped.
    SharedState *delegate = SharedState::shared();
    RtcEngineKit *kit = engine();
    ++m_state.pass;
    if (kit && m_lastmileTestRunning)
        kit->disableLastmileTest();
    m_lastmileTestRunning = false;
    m_networkTestTimer->stop();
    if (m_joining) {
        stopEngineSide();
        setAllTilesOffline(); // the own tile went online when the dropped join set up local video
    }
    // An old failure message must not hand the controls back in the middle of this pass.
    m_overlayTimer->stop();
    m_overlayView->endOverlay();
    // Whatever ended the last class, nothing of the screen goes into the next one.
    if (kit && delegate->screenShare())
        kit->stopScreenCapture();

    DeviceSelector *microphones = m_loginView->recordingSelector();
    DeviceSelector *cameras = m_loginView->cameraSelector();
    if (kit) {
        // An empty pop-up (no such device at all) selects nothing in the engine.
        if (const QString id = microphones->getSelect(); !id.isEmpty())
            kit->setDevice(RtcDeviceTypeAudioRecording, id);
        if (const QString id = cameras->getSelect(); !id.isEmpty())
            kit->setDevice(RtcDeviceTypeVideoCapture, id);
        kit->setLocalVideoMirrorMode(AppData::defaultAppData()->getMirrorMode() ? RtcVideoMirrorModeEnabled
                                                                                : RtcVideoMirrorModeDisabled);
        // The mute button starts every class unmuted; the engine must agree with it.
        if (m_state.localAudiomute)
            kit->muteLocalAudioStream(false);
    }
    m_state.localAudiomute = false;
    m_videoView->controlBar()->setMuteStatus(false);
    delegate->setScreenShare(false);
    // An empty pop-up records the empty text: a name was recorded, there is just no such device.
    const auto recorded = [](const QString &title) { return title.isNull() ? QStringLiteral("") : title; };
    delegate->setCurrentVideoCaptureDeviceName(recorded(cameras->getSelectItemTitle()));
    delegate->setCurrentAudioRecordingDeviceName(recorded(microphones->getSelectItemTitle()));
    delegate->setCurrentLocalVideoMirrorMode(localizedString(QStringLiteral("SETTING_VIEW_MIRROR_MODE_DISABLE")));
    m_state.lessonCode = m_loginView->getLessonCode();
    m_loginView->setLoginStatus(3);
    getUserInfoByCode(m_state.lessonCode);
}

void ViewController::loginStep1Done(const Notification &notification)
{
    if (isSuccess(notification)) {
        getMeetingInfoById(m_state.meetingId, m_state.userToken, m_state.userType);
        return;
    }
    failStep(objectText(notification));
}

void ViewController::loginStep2Done(const Notification &notification)
{
    if (!isSuccess(notification)) {
        failStep(objectText(notification));
        return;
    }
    if (!isMeetingDataComplete(m_state)) {
        failStep(localizedString(QStringLiteral("OVERLAY_MSG_UNEXPECTED_DATA")));
        return;
    }
    RtcEngineKit *kit = engine();
    if (!kit) { // nothing could test the network, and nothing could join
        failStep(localizedString(QStringLiteral("OVERLAY_MSG_UNKOWN_REASON")));
        return;
    }
    m_state.lastMileQulitySamples.clear();
    m_lastmileTestRunning = true;
    kit->enableLastmileTest();
    // An engine that sends no samples must not keep the sign-in screen busy for ever.
    const quint64 pass = m_state.pass;
    disconnect(m_networkTestTimer, nullptr, this, nullptr);
    connect(m_networkTestTimer, &GatedTimer::timeout, this, [this, pass] { networkTestTimedOut(pass); });
    m_networkTestTimer->start(m_networkTestTimeoutMs);
}

void ViewController::loginStep3Done(const Notification &notification)
{
    if (!isSuccess(notification)) {
        failStep(objectText(notification));
        return;
    }
    setupLocalVideo();
    joinChannel();
}

void ViewController::startClocks()
{
    const double now = Clock::now();
    const double start = ReplyValues::toDouble(m_state.lessonStartTime);
    // The clocks belong to the view, which may outlive this controller.
    const QPointer<ViewController> self(this);
    if (now < start) {
        m_videoView->startCountDownUntil(start);
        m_videoView->setStopAction([self](QObject *sender) {
            if (self)
                self->countDownClockStopped(sender);
        });
        m_videoView->videoCanvasTeacher()->setPlaceHolderHidden(true);
    }
    const double duration = ReplyValues::toDouble(m_state.lessonDuration);
    const double countdown = ReplyValues::toDouble(m_state.lessonCountDown);
    const double forceclose = ReplyValues::toDouble(m_state.lessonForceClose);
    const double end = start + duration + forceclose;
    double red = end;
    double warning = end;
    if (ReplyValues::toInt64(m_state.userType) == 1) {
        red = start + duration - countdown;
        warning = start + duration;
    }
    VideoStatusBar *bar = m_videoView->statusBar();
    bar->stopCount();
    bar->startCountBegin(start, red, warning, end);
    bar->setStopAction([self](QObject *sender) {
        if (self)
            self->lessonEndReached(sender);
    });
}

void ViewController::handleUrls(const QStringList &urls)
{
    if (urls.isEmpty() || m_closing)
        return;
    if (m_state.viewStatus == 1)
        leaveClass();
    const QStringList pieces = urls.first().split(u'=');
    if (pieces.size() < 2) {
        // No code in the link: leave the field empty and wait for the user.
        m_loginView->setLatestLessonCode(QString());
        return;
    }
    m_loginView->setLatestLessonCode(pieces.at(1));
    if (m_state.appDataStatus == 1)
        buttonLoginClicked(nullptr);
}

void ViewController::failStep(const QString &text)
{
    // What the user is told is in the log too: a step that ended is then told apart from one that never ended.
    qCInfo(lcClassroom) << "A step towards the class ended:" << text;
    startOverlay(text);
    m_loginView->setLoginStatus(0);
}

void ViewController::startOverlay(const QString &text)
{
    m_overlayView->beginOverlayWithLabel(text);
    // One timer: a newer message always gets its full time on screen.
    m_overlayTimer->start(m_overlayDurationMs);
}

void ViewController::handleOverlayTimer()
{
    m_overlayView->endOverlay();
    m_loginView->setLoginStatus(2);
}

bool ViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view) {
        switch (event->type()) {
        case QEvent::Resize:
            layoutSubViews();
            break;
        case QEvent::Show:
            watchWindowPointer();
            break;
        case QEvent::MouseButtonPress: // a click that no view under the pointer took
            mouseDown(m_view->mapTo(m_view->window(), static_cast<QMouseEvent *>(event)->position().toPoint()));
            break;
        // Qt repeats Enter for a view the pointer is already over (when a child under it appears or goes);
        // only a real crossing of the view's edge counts.
        case QEvent::Enter:
            if (!m_pointerInView) {
                m_pointerInView = true;
                mouseEntered();
            }
            break;
        case QEvent::Leave:
            if (m_pointerInView) {
                m_pointerInView = false;
                mouseExited();
            }
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::MouseMove && watched == m_watchedWindow) {
        const QPoint inView = m_view->mapFromGlobal(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
        if (m_view->rect().contains(inView))
            mouseMoved();
    }
    return QObject::eventFilter(watched, event);
}
