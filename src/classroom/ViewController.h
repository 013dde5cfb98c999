#pragma once

// Owner: the GUI thread. Every step handler, engine event, request completion and timer runs there.

#include "ClassroomState.h"
#include "ContentController.h"
#include "ReplyValue.h"
#include "RtcEngineKit.h"

#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>

class GatedTimer;
class PlatformApi;
class LoginView;
class LoginViewController;
class OverlayView;
class VideoView;
class VideoCanvas;
struct Notification;

// The main window's content: the sign-in screen, the class view and the failure overlay, and the road from
// a lesson code to a running class (configuration, sign-in, meeting data, network test, join), the in-class
// actions, and every way of leaving a class.
class ViewController : public QObject, public ContentController, public RtcEngineDelegate
{
    Q_OBJECT
public:
    explicit ViewController(QObject *parent = nullptr);
    ~ViewController() override;

    // Builds the views and starts the sequence: the configuration request goes out at once.
    void viewDidLoad();

    // ContentController
    QWidget *view() override;
    void handleUrls(const QStringList &urls) override;
    bool injectWindowShouldClose(QWidget *window) override;

    // How the application is asked to end (tests record it instead).
    void setTerminateHandler(std::function<void()> handler) { m_terminate = std::move(handler); }
    // How long the failure overlay stays and how long a join may wait for the engine's answer.
    void setOverlayDurationMs(int durationMs) { m_overlayDurationMs = durationMs; }
    void setJoinTimeoutMs(int timeoutMs) { m_joinTimeoutMs = timeoutMs; }
    // How long the network test may take to deliver its samples, and how long the application waits for the
    // "exit" report before it ends anyway.
    void setNetworkTestTimeoutMs(int timeoutMs) { m_networkTestTimeoutMs = timeoutMs; }
    void setExitReportWaitMs(int waitMs) { m_exitReportWaitMs = waitMs; }
    void setControlBarHideDelayMs(int delayMs) { m_controlBarHideDelayMs = delayMs; }
    // What the settings button opens: a modal window over the main window that returns once it has closed. The
    // settings area sits above the classroom, so the application hands it in.
    void setSettingWindowOpener(std::function<void(QWidget *mainWindow)> opener)
    {
        m_settingWindowOpener = std::move(opener);
    }
    // What the device-selection action opens: a sheet on the main window, given the engine.
    void setDeviceSheetOpener(std::function<void(QWidget *mainWindow, RtcEngineKit *engine)> opener)
    {
        m_deviceSheetOpener = std::move(opener);
    }

    // The sequence (state and sign-in).
    void loadLatestConfig();
    void setupSubViews();
    void layoutSubViews();
    QJsonObject buildCommonRequestField() const;
    void getAppConfig();
    void getUserInfoByCode(const QString &code);
    void getMeetingInfoById(const ReplyValue &meetingId, const ReplyValue &token, const ReplyValue &userType);
    void getAppConfigDone(const Notification &notification);
    void handleAppConfigDone(const Notification &notification);
    void loginStep1Done(const Notification &notification);
    void loginStep2Done(const Notification &notification);
    void loginStep3Done(const Notification &notification);
    void buttonLoginClicked(QObject *sender);
    void startOverlay(const QString &text);
    void handleOverlayTimer();

    // In-class actions, alerts and leaving.
    void changeViewStatus(int status);
    void addTrackArea();
    void mouseMoved();
    void mouseEntered();
    void mouseExited();
    void hideControlBar();
    void mouseDown(QPoint locationInWindow);
    void switchVieo();
    void windowDidResize();
    void buttonHangupClicked(QObject *sender);
    void buttonMuteClicked(QObject *sender);
    void buttonSettingClicked(QObject *sender);
    void buttonChangeLayoutClicked(QObject *sender);
    void buttonScreenShareClicked(QObject *sender);
    void toggleScreenShare();
    void countDownClockStopped(QObject *sender);
    void lessonEndReached(QObject *sender);
    void alertMsg(const QString &message, const QString &title, const QString &buttonOk, const QString &buttonCancel,
                  std::function<void()> onOk, std::function<void()> onCancel);
    void buttonselectDeviceClicked(QObject *sender);
    void rightDeleteAction(QObject *sender);
    // Every way out of a running class: the engine side, both clocks, the sign-in screen.
    void leaveClass();

    // Engine control.
    void initializeRtcEngine();
    void setupVideo();
    void setupLocalVideo();
    void joinChannel();
    void leaveChannel();
    bool isValidUserId(quint64 uid) const;
    VideoCanvas *videoCanvasForUser(quint64 uid) const;
    QWidget *canvasViewForUser(quint64 uid) const;
    void updateUserOnlineStatus(quint64 uid, bool online);

    // RtcEngineDelegate
    void lastmileQuality(RtcEngineKit *engine, unsigned quality) override;
    void firstLocalVideoFrameWithSize(RtcEngineKit *engine, QSize size, int elapsedMs) override;
    void firstRemoteVideoDecodedOfUid(RtcEngineKit *engine, quint64 uid, QSize size, int elapsedMs) override;
    void videoSizeChangedOfUid(RtcEngineKit *engine, quint64 uid, QSize size, int rotation) override;
    void didJoinedOfUid(RtcEngineKit *engine, quint64 uid, int elapsedMs) override;
    void didOfflineOfUid(RtcEngineKit *engine, quint64 uid, int reason) override;
    void networkQuality(RtcEngineKit *engine, quint64 uid, unsigned txQuality, unsigned rxQuality) override;
    void connectionDidInterrupted(RtcEngineKit *engine) override;
    void connectionDidLost(RtcEngineKit *engine) override;
    void didOccurError(RtcEngineKit *engine, int errorCode) override;
    void deviceStateChanged(RtcEngineKit *engine, const QString &deviceId, int deviceType, int state) override;

    // State, readable by tests.
    int viewStatus() const { return m_state.viewStatus; }
    int appDataStatus() const { return m_state.appDataStatus; }
    QString lessonCode() const { return m_state.lessonCode; }
    QString rtcAppId() const { return m_state.rtcAppId; }
    qint64 rtcVideoProfile() const { return m_state.rtcVideoProfile; }
    bool localAudiomute() const { return m_state.localAudiomute; }
    bool localSmall() const { return m_state.localSmall; }
    const QList<qint64> &lastMileQulitySamples() const { return m_state.lastMileQulitySamples; }
    quint64 studentLatestNetworkQuality() const { return m_state.studentLatestNetworkQuality; }
    quint64 teacherLatestNetworkQuality() const { return m_state.teacherLatestNetworkQuality; }
    quint64 assistantLatestNetworkQuality() const { return m_state.assistantLatestNetworkQuality; }
    LoginView *loginView() const { return m_loginView; }
    VideoView *videoView() const { return m_videoView; }
    OverlayView *overlayView() const { return m_overlayView; }
    QMessageBox *activeAlert() const { return m_activeAlert; }
    // The pass of the sign-in sequence under way; a reply, sample or timer of an older pass does nothing.
    quint64 currentPass() const { return m_state.pass; }

    ClassroomState &state() { return m_state; }
    const ClassroomState &state() const { return m_state; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    RtcEngineKit *engine() const;
    quint64 channelUidMineValue() const;
    QString uidText(quint64 uid) const;
    void failStep(const QString &text);
    void joinSucceeded(quint64 pass);
    void joinFailed(quint64 pass);
    // An engine error that refuses the join under way.
    void joinRefused(int errorCode);
    // The engine cannot send or receive media on this machine: the network test or join under way fails, saying so.
    void mediaUnavailable(RtcEngineKit *engine);
    void networkTestTimedOut(quint64 pass);
    void startClocks();
    void watchWindowPointer();
    void scheduleControlBarHiding();
    void cancelControlBarHiding();
    void terminateApplication();
    // The channel left and local video detached, with any join still waiting for the engine abandoned.
    void stopEngineSide();
    void setAllTilesOffline();
    // Every remote participant's video detached from its tile, so that nothing of this class is drawn in the next.
    void detachRemoteVideo();
    // The class (if one runs) left as a window close leaves it, and the application ended after its "exit" report.
    void leaveAndTerminate();
    // The hang-up and window-close question: OK runs onOk, Cancel lets the class go on.
    void confirmLeaving(std::function<void()> onOk);
    // The action, made to do nothing unless the class it was offered in is still running.
    std::function<void()> whileThisClassRuns(std::function<void()> action);
    // Ends the application once the "exit" report of the class just left has completed, or after 3 s at the most.
    void terminateAfterExitReport();
    void exitReportFinished(quint64 report);
    VideoCanvas *tileForRoleUid(quint64 uid) const;
    void presentAlert(QMessageBox *alert, std::function<void()> onOk, std::function<void()> onCancel);
    // The sign-in screen's pop-ups given the engine's cameras and microphones, as listed now.
    void fillDevicePopUps();

    std::function<void()> m_terminate;
    std::function<void(QWidget *)> m_settingWindowOpener;
    std::function<void(QWidget *, RtcEngineKit *)> m_deviceSheetOpener;
    int m_overlayDurationMs = 3000;
    int m_joinTimeoutMs = 10000;
    int m_networkTestTimeoutMs = 5000;
    int m_exitReportWaitMs = 3000;
    int m_controlBarHideDelayMs = 3000;

    // Views and their holders.
    QPointer<QWidget> m_view;
    LoginView *m_loginView = nullptr;
    LoginViewController *m_loginViewController = nullptr;
    VideoView *m_videoView = nullptr;
    OverlayView *m_overlayView = nullptr;
    QPointer<QMessageBox> m_activeAlert;
    QPointer<QWindow> m_watchedWindow;

    // Screen and sequence state.
    bool m_lastmileTestRunning = false;
    bool m_joining = false;
    bool m_joinWaitsForDevices = false; // a join action waits for the engine's first device listing
    bool m_pointerInView = false;
    bool m_closing = false;          // the window-close question was answered OK; the application is ending
    quint64 m_exitReportCount = 0;   // "exit" reports sent so far; each one's number ties its completion to it
    quint64 m_pendingExitReport = 0; // the number of the last class's "exit" report while it runs, else 0
    bool m_terminateAfterExitReport = false;
    GatedTimer *m_overlayTimer = nullptr;
    GatedTimer *m_controlBarHideTimer = nullptr;
    GatedTimer *m_joinTimer = nullptr;
    GatedTimer *m_networkTestTimer = nullptr;

    // Configuration.
    qint64 m_engineVideoProfile = 0; // the profile the engine was last given

    // The user, lesson and meeting fields of the replies, and the requests that fill them.
    ClassroomState m_state;
    std::unique_ptr<PlatformApi> m_platform;

    // In-class state.
    RtcVideoCanvas m_localVideoCanvas;
    RtcVideoCanvas m_remoteVideoCanvas;
};
