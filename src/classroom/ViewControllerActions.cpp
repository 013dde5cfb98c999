// The classroom controller's in-class actions: view switching, the control bar's hiding and buttons, the
// alerts, the clocks' stop actions, window close, and leaving the class.
#include "ViewController.h"

#include "CountDownClock.h"
#include "LocalizedStrings.h"
#include "Logging.h"
#include "LoginView.h"
#include "SharedState.h"
#include "TimerGate.h"
#include "VideoCanvas.h"
#include "VideoControlBar.h"
#include "VideoStatusBar.h"
#include "VideoView.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

void ViewController::changeViewStatus(int status)
{
    m_state.viewStatus = status;
    if (status == 0) {
        m_loginView->show();
        m_videoView->hide();
    } else if (status == 1) {
        m_loginView->hide();
        m_videoView->show();
    }
}

void ViewController::addTrackArea()
{
    m_controlBarHideTimer = new GatedTimer(this);
    m_controlBarHideTimer->setSingleShot(true);
    connect(m_controlBarHideTimer, &GatedTimer::timeout, this, &ViewController::hideControlBar);
    scheduleControlBarHiding();
    watchWindowPointer();
}

void ViewController::watchWindowPointer()
{
    // Pointer movement over any part of the class view reaches the window first, whichever child is under it;
    // the native window exists only once the window has been shown.
    QWindow *window = m_view ? m_view->window()->windowHandle() : nullptr;
    if (!window || window == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = window;
    window->installEventFilter(this);
}

void ViewController::scheduleControlBarHiding()
{
    m_controlBarHideTimer->start(m_controlBarHideDelayMs);
}

void ViewController::cancelControlBarHiding()
{
    m_controlBarHideTimer->stop();
}

void ViewController::mouseMoved()
{
    if (m_state.viewStatus != 1)
        return;
    VideoControlBar *bar = m_videoView->controlBar();
    if (bar->isHidden()) {
        bar->show();
        // A hiding already on its way stays as it is.
        if (!m_controlBarHideTimer->isActive())
            scheduleControlBarHiding();
    } else {
        cancelControlBarHiding();
        scheduleControlBarHiding();
    }
}

void ViewController::mouseEntered()
{
    if (m_state.viewStatus != 1)
        return;
    cancelControlBarHiding();
}

void ViewController::mouseExited()
{
    if (m_state.viewStatus != 1)
        return;
    cancelControlBarHiding();
    scheduleControlBarHiding();
}

void ViewController::hideControlBar()
{
    VideoControlBar *bar = m_videoView->controlBar();
    if (bar->isMouseHover())
        return;
    bar->hide();
}

void ViewController::mouseDown(QPoint locationInWindow)
{
    const QRect tile = m_videoView->videoCanvasStudent()->geometry();
    const QPoint p = m_videoView->mapFrom(m_view->window(), locationInWindow);
    if (p.x() > tile.left() && p.x() < tile.left() + tile.width() && p.y() > tile.top() &&
        p.y() < tile.top() + tile.height())
        switchVieo();
}

void ViewController::switchVieo()
{
    const bool wasSmall = m_state.localSmall;
    m_state.localSmall = !m_state.localSmall;
    QWidget *teacherView = m_videoView->videoCanvasTeacher()->videoView();
    QWidget *studentView = m_videoView->videoCanvasStudent()->videoView();
    m_localVideoCanvas.view = wasSmall ? teacherView : studentView;
    m_remoteVideoCanvas.view = wasSmall ? studentView : teacherView;
}

void ViewController::windowDidResize()
{
    layoutSubViews();
    m_videoView->layoutSubViews();
}

bool ViewController::injectWindowShouldClose(QWidget *)
{
    if (m_closing) // already ending: it waits for the "exit" report of the class it left, and asks nothing again
        return false;
    if (m_state.viewStatus != 0)
        confirmLeaving([this] { leaveAndTerminate(); });
    else
        terminateApplication();
    return false;
}

void ViewController::leaveAndTerminate()
{
    // The application ends once the platform has the "exit" report, or after 3 s at most; until then the class
    // is over and nothing may start another. Once ending, a second answer (a forced update's OK) leaves nothing.
    if (m_closing)
        return;
    m_closing = true;
    if (m_state.viewStatus != 1) { // no class runs (or it ended while a question was open)
        if (m_joining)
            stopEngineSide();
        terminateApplication();
        return;
    }
    m_videoView->statusBar()->stopCount();
    leaveChannel();
    terminateAfterExitReport();
}

void ViewController::buttonHangupClicked(QObject *)
{
    confirmLeaving(whileThisClassRuns([this] { leaveClass(); }));
}

void ViewController::confirmLeaving(std::function<void()> onOk)
{
    alertMsg(localizedString(QStringLiteral("ALERT_LIVE_AUTO_CLOSE")),
             localizedString(QStringLiteral("ALERT_EXIT_LIVE_ROOM")),
             localizedString(QStringLiteral("ALERT_BUTTON_OK")), localizedString(QStringLiteral("ALERT_BUTTON_CANCEL")),
             std::move(onOk), [] {});
}

std::function<void()> ViewController::whileThisClassRuns(std::function<void()> action)
{
    // A question asked in class may be answered after the class has ended (the lesson's end, a lesson link):
    // then the answer must not act on the sign-in screen or on the next class.
    const quint64 pass = m_state.pass;
    return [this, pass, action = std::move(action)] {
        if (m_state.viewStatus == 1 && m_state.pass == pass && !m_closing)
            action();
    };
}

void ViewController::leaveClass()
{
    leaveChannel();
    m_videoView->statusBar()->stopCount();
    changeViewStatus(0);
}

void ViewController::buttonMuteClicked(QObject *)
{
    m_state.localAudiomute = !m_state.localAudiomute;
    if (RtcEngineKit *kit = engine())
        kit->muteLocalAudioStream(m_state.localAudiomute);
    m_videoView->controlBar()->setMuteStatus(m_state.localAudiomute);
}

void ViewController::buttonSettingClicked(QObject *)
{
    QWidget *window = m_view->window();
    if (m_settingWindowOpener) {
        m_settingWindowOpener(window);
        return;
    }
    const QRect frame = window->frameGeometry();
    const QRect rect(int(frame.x() + frame.width() * 0.5 - 210), int(frame.y() + frame.height() * 0.5 - 200), 420, 400);
    // The settings window proper comes with its own issue; until then an empty window of its size and place.
    QDialog dialog(window);
    dialog.setWindowTitle(QString());
    dialog.setWindowModality(Qt::ApplicationModal);
    // The rectangle is the whole window, title bar included.
    dialog.move(rect.topLeft());
    dialog.resize(rect.width(), rect.height() - int(SharedState::shared()->titleBarHeight()));
    TimerGate::Scope gate;
    dialog.exec();
}

void ViewController::buttonChangeLayoutClicked(QObject *)
{
    m_videoView->changeViewLayoutMode();
}

void ViewController::buttonScreenShareClicked(QObject *)
{
    const bool sharing = SharedState::shared()->screenShare();
    const QString title = localizedString(sharing ? QStringLiteral("ALERT_STOP_SHARE_SCREEN_TITLE")
                                                  : QStringLiteral("ALERT_START_SHARE_SCREEN_TITLE"));
    const QString message = localizedString(sharing ? QStringLiteral("ALERT_STOP_SHARE_SCREEN_MSG")
                                                    : QStringLiteral("ALERT_START_SHARE_SCREEN_MSG"));
    alertMsg(message, title, localizedString(QStringLiteral("ALERT_BUTTON_OK")),
             localizedString(QStringLiteral("ALERT_BUTTON_CANCEL")),
             whileThisClassRuns([this] { toggleScreenShare(); }), [] {});
}

void ViewController::toggleScreenShare()
{
    SharedState *delegate = SharedState::shared();
    delegate->setScreenShare(!delegate->screenShare());
    RtcEngineKit *kit = engine();
    if (!kit)
        return;
    if (delegate->screenShare())
        kit->startScreenCapture(0, 15, 0, QRect());
    else
        kit->stopScreenCapture();
}

void ViewController::countDownClockStopped(QObject *)
{
    VideoCanvas *teacher = m_videoView->videoCanvasTeacher();
    teacher->setPlaceHolderHidden(teacher->getUserOnline());
}

void ViewController::lessonEndReached(QObject *)
{
    leaveClass();
}

void ViewController::alertMsg(const QString &message, const QString &title, const QString &buttonOk,
                              const QString &buttonCancel, std::function<void()> onOk, std::function<void()> onCancel)
{
    auto *alert = new QMessageBox(m_view ? m_view->window() : nullptr);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *ok = alert->addButton(buttonOk, QMessageBox::AcceptRole);
    if (!buttonCancel.isNull())
        alert->addButton(buttonCancel, QMessageBox::RejectRole);
    alert->setText(title);
    alert->setInformativeText(message);
    // Messages come from the server: plain text, so that no markup shows and no link of any kind is offered.
    if (auto *informative = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    alert->setIcon(QMessageBox::NoIcon);
    alert->setWindowModality(Qt::WindowModal);
    connect(alert, &QMessageBox::finished, this,
            [alert, ok, onOk = std::move(onOk), onCancel = std::move(onCancel)](int) {
                if (alert->clickedButton() == ok)
                    onOk();
                else
                    onCancel();
            });
    m_activeAlert = alert;
    alert->open();
}

void ViewController::buttonselectDeviceClicked(QObject *)
{
    if (m_deviceSheetOpener)
        m_deviceSheetOpener(view()->window(), engine());
}

void ViewController::rightDeleteAction(QObject *) {}

void ViewController::terminateApplication()
{
    if (m_terminate)
        m_terminate();
}
