#pragma once

// Owner: the GUI thread.

#include "RtcEngineKit.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class QComboBox;
class QLabel;
class QPushButton;

// The device-selection sheet on the main window: the engine's microphones, speakers and cameras in three
// pop-ups, filled once when it is built, and a confirm button that makes the selected device of each kind the
// engine's current one (microphone, speaker, camera, in that order) and closes the sheet. A kind without
// devices is skipped. It neither pre-selects the devices in use nor records the chosen names.
class DeviceSelectionViewController : public QDialog
{
    Q_OBJECT
public:
    explicit DeviceSelectionViewController(RtcEngineKit *rtcKit, QWidget *parent = nullptr);

    // Opens a sheet on window (window-modal, not blocking) that deletes itself once closed.
    static DeviceSelectionViewController *present(QWidget *window, RtcEngineKit *rtcKit);

    RtcEngineKit *rtcKit() const { return m_rtcKit; }
    QLabel *labelTitle() const { return m_labelTitle; }
    QComboBox *microphoneSelection() const { return m_microphoneSelection; }
    QComboBox *speakerSelection() const { return m_speakerSelection; }
    QComboBox *cameraSelection() const { return m_cameraSelection; }
    QPushButton *buttonConfirm() const { return m_buttonConfirm; }
    const QList<RtcDeviceInfo> &connectedRecordingDevices() const { return m_connectedRecordingDevices; }
    const QList<RtcDeviceInfo> &connectedPlaybackDevices() const { return m_connectedPlaybackDevices; }
    const QList<RtcDeviceInfo> &connectedVideoCaptureDevices() const { return m_connectedVideoCaptureDevices; }

    void loadDevicesInPopUpButtons();
    void didClickConfirmButton();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupSubViews();
    void layoutSubViews();

    QPointer<RtcEngineKit> m_rtcKit;
    QLabel *m_labelTitle = nullptr;
    QLabel *m_labelMicrophone = nullptr;
    QLabel *m_labelSpeaker = nullptr;
    QLabel *m_labelCamera = nullptr;
    QComboBox *m_microphoneSelection = nullptr;
    QComboBox *m_speakerSelection = nullptr;
    QComboBox *m_cameraSelection = nullptr;
    QPushButton *m_buttonConfirm = nullptr;
    QList<RtcDeviceInfo> m_connectedRecordingDevices;
    QList<RtcDeviceInfo> m_connectedPlaybackDevices;
    QList<RtcDeviceInfo> m_connectedVideoCaptureDevices;
};
