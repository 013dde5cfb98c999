#pragma once

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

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

    // The one engine object of the process; not owned here (the engine lives until the process ends).
    RtcEngineKit *rtcKit() const;
    void setRtcKit(RtcEngineKit *rtcKit);
    bool screenShare() const { return m_screenShare; }
    void setScreenShare(bool screenShare) { m_screenShare = screenShare; }
    // A null text means "never set"; the empty text is a set value (no device listed).
    QString currentVideoCaptureDeviceName() const { return m_currentVideoCaptureDeviceName; }
    void setCurrentVideoCaptureDeviceName(const QString &name) { m_currentVideoCaptureDeviceName = name; }
    QString currentAudioRecordingDeviceName() const { return m_currentAudioRecordingDeviceName; }
    void setCurrentAudioRecordingDeviceName(const QString &name) { m_currentAudioRecordingDeviceName = name; }
    QString currentLocalVideoMirrorMode() const { return m_currentLocalVideoMirrorMode; }
    void setCurrentLocalVideoMirrorMode(const QString &mode) { m_currentLocalVideoMirrorMode = mode; }
    QWidget *window() const { return m_window; }
    void setWindow(QWidget *window) { m_window = window; }
    QSizeF loginSize() const { return m_loginSize; }
    void setLoginSize(QSizeF size) { m_loginSize = size; }
    QSizeF videoSize() const { return m_videoSize; }
    void setVideoSize(QSizeF size) { m_videoSize = size; }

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

    QPointer<RtcEngineKit> m_rtcKit;
    bool m_screenShare = false;
    QString m_currentVideoCaptureDeviceName;
    QString m_currentAudioRecordingDeviceName;
    QString m_currentLocalVideoMirrorMode;
    QPointer<QWidget> m_window;
    QSizeF m_loginSize{0, 0};
    QSizeF m_videoSize{0, 0};
};
