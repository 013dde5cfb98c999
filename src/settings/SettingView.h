#pragma once

// Owner: the GUI thread. setVolumeSliderValue() alone may be called from any thread.

#include <QWidget>

class ColorButton;
class CustomizeSelector;
class LXScrubbingBar;
class QLabel;
class SharedState;
class ShortcutRecorder;
class SystemVolumeConnection;
struct Notification;

// The settings panel: camera, camera-switch shortcut, microphone, mirror mode, output volume and the confirm
// button. It reads the device lists, the current names, the mirror flag, the screen-sharing flag and the volume
// once, when it is built; while it is shown it follows the system output volume.
class SettingView : public QWidget
{
    Q_OBJECT
public:
    explicit SettingView(SharedState *state, const QRect &frame = QRect(0, 0, 420, 400), QWidget *parent = nullptr);
    ~SettingView() override;

    CustomizeSelector *cameraSelector() const { return m_cameraSelector; }
    ShortcutRecorder *cameraShortcut() const { return m_cameraShortcut; }
    CustomizeSelector *recordingSelector() const { return m_recordingSelector; }
    CustomizeSelector *mirrorModeSelector() const { return m_mirrorModeSelector; }
    QLabel *volumeLabel() const { return m_volumeLabel; }
    LXScrubbingBar *volumeSlider() const { return m_volumeSlider; }
    ColorButton *buttonConfirm() const { return m_buttonConfirm; }
    // Set while the panel is shown: the sink whose volume it follows (empty when none).
    QString followedSink() const;

    void cameraChanged(QObject *sender);
    void recordingChanged(QObject *sender);
    void mirrorModeChanged(QObject *sender);
    void scrubbingbarDidChange(const Notification &notification);
    // Hands the value to the GUI thread, which sets the bar.
    void setVolumeSliderValue(double volume);
    void closeSettingWindow(QObject *sender);

    void layoutSubViews();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setupSubViews();
    CustomizeSelector *makeDeviceChooser(const QString &labelKey, int deviceType, const QString &current);
    void deviceChanged(CustomizeSelector *selector, int deviceType);

    SharedState *m_state = nullptr;
    CustomizeSelector *m_cameraSelector = nullptr;
    ShortcutRecorder *m_cameraShortcut = nullptr;
    CustomizeSelector *m_recordingSelector = nullptr;
    CustomizeSelector *m_mirrorModeSelector = nullptr;
    QLabel *m_volumeLabel = nullptr;
    LXScrubbingBar *m_volumeSlider = nullptr;
    ColorButton *m_buttonConfirm = nullptr;
    // One connection to the sound server for the volume row: the first read, every step of a drag and the
    // listener that runs while the panel is shown.
    SystemVolumeConnection *m_volume = nullptr;
};
