#pragma once

// Owner: the GUI thread.

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

class RtcEngineKit;

// The state that several views share: the engine object, the screen-sharing flag, the devices in use by name,
// the mirror mode, the main window and its two sizes. The application delegate owns the process's instance and
// hands it down; the views read and write it here, so nothing below the delegate reaches up to it.
class SharedState : public QObject
{
    Q_OBJECT
public:
    explicit SharedState(QObject *parent = nullptr);
    ~SharedState() override;

    // The instance the application delegate registered; without a delegate (tools, some tests) one of its own,
    // parented to the application.
    static SharedState *shared();
    // Makes state the process's instance; a null pointer or the instance's destruction clears it.
    static void setShared(SharedState *state);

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

    // The main window's title bar height: the window manager's frame once the window is shown, before that the
    // style's figure.
    double titleBarHeight() const;

private:
    QPointer<RtcEngineKit> m_rtcKit;
    bool m_screenShare = false;
    QString m_currentVideoCaptureDeviceName;
    QString m_currentAudioRecordingDeviceName;
    QString m_currentLocalVideoMirrorMode;
    QPointer<QWidget> m_window;
    QSizeF m_loginSize{0, 0};
    QSizeF m_videoSize{0, 0};
};
