/*
 * Builds the settings panel from the shared state and passes each control's change on to the
 * engine and the stored settings. The camera and microphone choosers both go through
 * deviceChanged. The mirror selector writes the engine and AppData. The volume row works in both
 * directions over one SystemVolumeConnection: bar notifications set the system volume, and a
 * listener that runs only while the panel is shown sends system changes back through
 * setVolumeSliderValue. A null state leaves the choosers empty and the device names unrecorded.
 */
#include "SettingView.h"

#include "AppData.h"
#include "ColorButton.h"
#include "CustomizeSelector.h"
#include "LXScrubbingBar.h"
#include "LocalizedFont.h"
#include "LocalizedStrings.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "RtcEngineKit.h"
#include "SharedState.h"
#include "ShortcutRecorder.h"
#include "SystemVolume.h"

#include <QComboBox>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

namespace {
// Shape of the two mirror-mode entries: no device id, and the localized title as the name, which
// is what the selector is later matched by.
struct MirrorModeItem
{
    QString deviceId;
    QString deviceName;
};
} // namespace

// m_volume is created in the initializer list, before setupSubViews reads the first volume from
// it. The geometry is set before layoutSubViews, which centres the confirm button on width().
// Notifications of this name from any sender reach scrubbingbarDidChange.
SettingView::SettingView(SharedState *state, const QRect &frame, QWidget *parent)
    : QWidget(parent), m_state(state), m_volume(new SystemVolumeConnection(this))
{
    setGeometry(frame);
    setupSubViews();
    layoutSubViews();
    NotificationCenter::defaultCenter().addObserver(
        this, LXScrubbingBar::changedNotification,
        [this](const Notification &notification) { scrubbingbarDidChange(notification); });
}

SettingView::~SettingView() = default;

// Without a state or an engine, the chooser gets its label and no devices.
CustomizeSelector *SettingView::makeDeviceChooser(const QString &labelKey, int deviceType, const QString &current)
{
    auto *chooser = new CustomizeSelector(this);
    chooser->setLabel(localizedString(labelKey));
    if (RtcEngineKit *engine = m_state ? m_state->rtcKit() : nullptr)
        chooser->setSelections(engine->enumerateDevices(deviceType));
    // A name never recorded leaves the first device selected.
    if (!current.isNull())
        chooser->setSelectItemByTitle(current);
    return chooser;
}

void SettingView::setupSubViews()
{
    // Read once here, so a later change in screen sharing neither enables nor disables the camera
    // and mirror choosers.
    const bool sharing = m_state && m_state->screenShare();

    m_cameraSelector =
        makeDeviceChooser(QStringLiteral("SETTING_VIEW_CAMERA_SELECTOR_LABLE"), RtcDeviceTypeVideoCapture,
                          m_state ? m_state->currentVideoCaptureDeviceName() : QString());
    m_cameraSelector->setAction([this](QObject *sender) { cameraChanged(sender); }, this);
    m_cameraSelector->setEnable(!sharing);

    // A null defaults store makes the recorder use the standard one, under the key customShortcut.
    m_cameraShortcut = new ShortcutRecorder(QStringLiteral("customShortcut"), nullptr, this);

    // The microphone stays enabled during screen sharing.
    m_recordingSelector =
        makeDeviceChooser(QStringLiteral("SETTING_VIEW_MICROPHONE_SELECTOR_LABLE"), RtcDeviceTypeAudioRecording,
                          m_state ? m_state->currentAudioRecordingDeviceName() : QString());
    m_recordingSelector->setAction([this](QObject *sender) { recordingChanged(sender); }, this);

    const QString mirrorOn = localizedString(QStringLiteral("SETTING_VIEW_MIRROR_MODE_ENABLE"));
    const QString mirrorOff = localizedString(QStringLiteral("SETTING_VIEW_MIRROR_MODE_DISABLE"));
    m_mirrorModeSelector = new CustomizeSelector(this);
    m_mirrorModeSelector->setLabel(localizedString(QStringLiteral("SETTING_VIEW_MIRROR_MODE_SELECTOR_LABLE")));
    m_mirrorModeSelector->setSelections(QList<MirrorModeItem>{{QString(), mirrorOn}, {QString(), mirrorOff}});
    m_mirrorModeSelector->setAction([this](QObject *sender) { mirrorModeChanged(sender); }, this);
    // The initial choice follows the stored mirror flag, matched by the localized title.
    m_mirrorModeSelector->setSelectItemByTitle(AppData::defaultAppData()->getMirrorMode() ? mirrorOn : mirrorOff);
    m_mirrorModeSelector->setEnable(!sharing);

    m_volumeLabel = new QLabel(localizedString(QStringLiteral("SETTING_VIEW_VOLUME_SELECTOR_LABLE")), this);
    m_volumeLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    m_volumeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_volumeLabel->setFont(
        localizedFont(QStringLiteral("GLOBAL_FONT_14T_NAME"), QStringLiteral("GLOBAL_FONT_14T_SIZE")));

    m_volumeSlider = new LXScrubbingBar(this);
    // The range 0 to 1 is set before the first value, which is the system volume read through the
    // same connection.
    m_volumeSlider->setMaxValue(1.0);
    m_volumeSlider->setMinValue(0.0);
    m_volumeSlider->setDoubleValue(m_volume->volume());

    m_buttonConfirm = new ColorButton(this);
    m_buttonConfirm->setTextFont(
        localizedFont(QStringLiteral("GLOBAL_FONT_18R_NAME"), QStringLiteral("GLOBAL_FONT_18R_SIZE")));
    m_buttonConfirm->setDisplayString(
        AttributedText{localizedString(QStringLiteral("SETTING_VIEW_BUTTON_CONFIRM")), Qt::white, std::nullopt});
    m_buttonConfirm->setBackgroudColor(QColor(229, 57, 59));
    m_buttonConfirm->setAction([this](QObject *sender) { closeSettingWindow(sender); }, this);
}

void SettingView::layoutSubViews()
{
    // The shortcut and the volume bar start where the choosers' pop-ups start and end 10 short of
    // the camera column: camera.right() is 366, so columnRight is 357. A pop-up offset of 100
    // gives x 153 and width 204. A width of 420 puts the confirm button at x 130.
    const int popup = localizedInt(QStringLiteral("DEVICE_SELECTOR_POPUPBUTTON_LEFT_OFFSET"));
    const int label = localizedInt(QStringLiteral("DEVICE_SELECTOR_LABEL_WIDTH"));
    const QRect camera(53, 40, 314, 40);
    const int columnRight = camera.right() + 1 - 10;
    m_cameraSelector->setGeometry(camera);
    m_cameraShortcut->setGeometry(53 + popup, 82, columnRight - (53 + popup), 28);
    m_recordingSelector->setGeometry(53, 125, 314, 40);
    m_mirrorModeSelector->setGeometry(53, 180, 314, 40);
    m_volumeLabel->setGeometry(63, 240, label, 22);
    m_volumeSlider->setGeometry(53 + popup, 242, columnRight - (53 + popup), 22);
    m_buttonConfirm->setGeometry((width() - 160) / 2, 325 - 25, 160, 50);
}

void SettingView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::white);
}

void SettingView::showEvent(QShowEvent *event)
{
    // Each show starts the listener again because hideEvent stops it. isListening keeps a repeated
    // show from starting a second one.
    QWidget::showEvent(event);
    // Refused (no sound server, no sink): the bar then moves only by the user.
    if (!m_volume->isListening())
        m_volume->start([this](double volume) { setVolumeSliderValue(volume); });
}

void SettingView::hideEvent(QHideEvent *event)
{
    // The listener stops with the panel, so the bar follows the system volume only while the panel
    // is shown.
    m_volume->stop();
    QWidget::hideEvent(event);
}

QString SettingView::followedSink() const
{
    return m_volume->sinkName();
}

void SettingView::deviceChanged(CustomizeSelector *selector, int deviceType)
{
    const QString title = selector->getSelectItemTitle();
    // The title is logged even when there is no state to act on.
    qCInfo(lcSettings).noquote() << title;
    const bool camera = deviceType == RtcDeviceTypeVideoCapture;
    if (!m_state)
        return;
    const QString current =
        camera ? m_state->currentVideoCaptureDeviceName() : m_state->currentAudioRecordingDeviceName();
    // A name never stored equals nothing, not even the empty title.
    if (!current.isNull() && current == title)
        return;
    // Example: with Cam A stored, choosing Cam A returns above without an engine call. Choosing
    // Cam B sets the selector's current device on the engine and then records Cam B, which is
    // recorded even without an engine.
    if (RtcEngineKit *engine = m_state->rtcKit())
        engine->setDevice(deviceType, selector->getSelect());
    if (camera)
        m_state->setCurrentVideoCaptureDeviceName(title);
    else
        m_state->setCurrentAudioRecordingDeviceName(title);
}

void SettingView::cameraChanged(QObject *)
{
    deviceChanged(m_cameraSelector, RtcDeviceTypeVideoCapture);
}

void SettingView::recordingChanged(QObject *)
{
    deviceChanged(m_recordingSelector, RtcDeviceTypeAudioRecording);
}

void SettingView::mirrorModeChanged(QObject *)
{
    // No comparison with the stored mode: every choice restarts the local video with the chosen mode.
    const bool on = m_mirrorModeSelector->getSelectItemTitle() ==
                    localizedString(QStringLiteral("SETTING_VIEW_MIRROR_MODE_ENABLE"));
    // Without an engine, the choice is still saved to AppData.
    RtcEngineKit *engine = m_state ? m_state->rtcKit() : nullptr;
    if (engine)
        engine->setLocalVideoMirrorMode(on ? RtcVideoMirrorModeEnabled : RtcVideoMirrorModeDisabled);
    AppData::defaultAppData()->setMirrorMode(on);
    // Off and then on, after the mode has been set, so local video starts again with the chosen
    // mode.
    if (engine) {
        engine->enableLocalVideo(false);
        engine->enableLocalVideo(true);
    }
}

void SettingView::scrubbingbarDidChange(const Notification &notification)
{
    const QVariantMap info = notification.object.toMap();
    // A notification without the value key is ignored. The value is narrowed to float for the
    // volume connection.
    if (!info.contains(LXScrubbingBar::valueKey))
        return;
    m_volume->setVolume(info.value(LXScrubbingBar::valueKey).toFloat());
}

void SettingView::setVolumeSliderValue(double volume)
{
    // Queued so the bar is touched only on the GUI thread, whatever thread calls this. The guarded
    // pointer drops the update if the panel is gone before it runs.
    QMetaObject::invokeMethod(
        this,
        [panel = QPointer<SettingView>(this), volume] {
            // While the user holds the bar, the hand decides: an echo of an earlier step of the drag must not
            // pull the knob back, or the release would post that older value instead of the one let go at.
            if (panel && !panel->m_volumeSlider->isMouseDown())
                panel->m_volumeSlider->setDoubleValue(volume);
        },
        Qt::QueuedConnection);
}

void SettingView::closeSettingWindow(QObject *)
{
    // Closes the top-level window that holds the panel, which for the settings window ends its
    // modal loop.
    window()->close();
}
