#pragma once

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "SharedState.h"

class ContentController;
class LinkIntake;
class RtcEngineKit;

// The application's delegate and the main window's delegate: prepares the window at launch, brings it back on
// reopen, hands lesson links and close requests to the window's content controller, and holds the state that
// several views share. One per process, reached through shared(). GUI thread only.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // The process's delegate: the one created first, or a new one parented to the application.
    static AppDelegate *shared();

    // The state the views share; the delegate owns it and registers it as the process's (SharedState::shared()).
    SharedState *state() const { return m_state; }

    // The shared state's values, for the delegate's own callers.
    RtcEngineKit *rtcKit() const { return m_state->rtcKit(); }
    void setRtcKit(RtcEngineKit *rtcKit) { m_state->setRtcKit(rtcKit); }
    bool screenShare() const { return m_state->screenShare(); }
    void setScreenShare(bool screenShare) { m_state->setScreenShare(screenShare); }
    QString currentVideoCaptureDeviceName() const { return m_state->currentVideoCaptureDeviceName(); }
    void setCurrentVideoCaptureDeviceName(const QString &name) { m_state->setCurrentVideoCaptureDeviceName(name); }
    QString currentAudioRecordingDeviceName() const { return m_state->currentAudioRecordingDeviceName(); }
    void setCurrentAudioRecordingDeviceName(const QString &name) { m_state->setCurrentAudioRecordingDeviceName(name); }
    QString currentLocalVideoMirrorMode() const { return m_state->currentLocalVideoMirrorMode(); }
    void setCurrentLocalVideoMirrorMode(const QString &mode) { m_state->setCurrentLocalVideoMirrorMode(mode); }
    QWidget *window() const { return m_state->window(); }
    void setWindow(QWidget *window) { m_state->setWindow(window); }
    QSizeF loginSize() const { return m_state->loginSize(); }
    void setLoginSize(QSizeF size) { m_state->setLoginSize(size); }
    QSizeF videoSize() const { return m_state->videoSize(); }
    void setVideoSize(QSizeF size) { m_state->setVideoSize(size); }

    // Connects the platform's events to the delegate: later launches (links, reopen), activation, the
    // system's file-open event and the end of the application.
    void attachToApplication(LinkIntake *linkIntake);

    void applicationDidFinishLaunching();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void openURLs(const QStringList &urls);
    bool windowShouldClose(QWidget *window);
    void showFeedbackDialog(QObject *sender);
    void applicationWillTerminate();
    double titleBarHeight() const;

    // Whether any of the application's windows is shown and not minimised.
    static bool hasVisibleWindows();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QWidget *applicationMainWindow();
    static ContentController *contentControllerOf(QWidget *window);
    void bringWindowForward();

    SharedState *m_state = nullptr;
};
