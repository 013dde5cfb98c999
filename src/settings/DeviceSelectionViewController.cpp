/*
 * Shows a window-modal sheet with one pop-up each for recording, playback and capture devices,
 * filled from the engine when the sheet is built. Each pop-up has a list member that holds the
 * same devices in the same order, so a pop-up's index finds its device id. Confirm passes each of
 * the three selections to the engine and then accepts the dialog; with no engine the pop-ups stay
 * empty and Confirm only accepts.
 */
#include "DeviceSelectionViewController.h"

#include "LocalizedStrings.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {
constexpr QSize kSheetSize(480, 300);

QLabel *makeLabel(const QString &key, QWidget *parent)
{
    auto *label = new QLabel(localizedString(key), parent);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// Replaces the kept list and rebuilds the pop-up from it in the same order, which keeps index i of
// the pop-up paired with element i of the list; a null engine leaves both empty.
void fill(QComboBox *popup, QList<RtcDeviceInfo> &kept, RtcEngineKit *engine, int type)
{
    kept = engine ? engine->enumerateDevices(type) : QList<RtcDeviceInfo>();
    popup->clear();
    for (const RtcDeviceInfo &device : std::as_const(kept))
        popup->addItem(device.deviceName);
}

// The selected record of a pop-up filled from list; nothing when its kind has no device.
void setSelected(RtcEngineKit *engine, int type, const QComboBox *popup, const QList<RtcDeviceInfo> &list)
{
    const int index = popup->currentIndex();
    // An empty pop-up reports index -1, and a list shorter than the pop-up would be indexed past
    // its end; in both cases the engine's device stays as it was.
    if (!engine || index < 0 || index >= list.size())
        return;
    engine->setDevice(type, list.at(index).deviceId);
}
} // namespace

DeviceSelectionViewController::DeviceSelectionViewController(RtcEngineKit *rtcKit, QWidget *parent)
    : QDialog(parent), m_rtcKit(rtcKit)
{
    setObjectName(QStringLiteral("DeviceSelectionViewController"));
    // Blocks input to its parent window only, not to the rest of the application.
    setWindowModality(Qt::WindowModal);
    setWindowTitle(localizedString(QStringLiteral("SELECT_DEVICE_VIEW_LABEL_TITLE")));
    resize(kSheetSize);
    setupSubViews();
    layoutSubViews();
    loadDevicesInPopUpButtons();
}

// open() returns at once; with WA_DeleteOnClose, Qt deletes the sheet when it closes, so the
// returned pointer must not be kept past that.
DeviceSelectionViewController *DeviceSelectionViewController::present(QWidget *window, RtcEngineKit *rtcKit)
{
    auto *sheet = new DeviceSelectionViewController(rtcKit, window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

void DeviceSelectionViewController::setupSubViews()
{
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    setPalette(grey);

    m_labelTitle = makeLabel(QStringLiteral("SELECT_DEVICE_VIEW_LABEL_TITLE"), this);
    QFont titleFont = m_labelTitle->font();
    titleFont.setPixelSize(24);
    m_labelTitle->setFont(titleFont);
    QPalette blue = m_labelTitle->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 122, 255));
    m_labelTitle->setPalette(blue);
    m_labelTitle->setAlignment(Qt::AlignCenter);
    m_labelMicrophone = makeLabel(QStringLiteral("SELECT_DEVICE_VIEW_LABEL_MICROPHONE"), this);
    m_labelSpeaker = makeLabel(QStringLiteral("SELECT_DEVICE_VIEW_LABEL_SPEAKER"), this);
    m_labelCamera = makeLabel(QStringLiteral("SELECT_DEVICE_VIEW_LABEL_CAMERA"), this);

    m_microphoneSelection = new QComboBox(this);
    m_speakerSelection = new QComboBox(this);
    m_cameraSelection = new QComboBox(this);
    m_cameraSelection->setFrame(false);
    QFont cameraFont = m_cameraSelection->font();
    cameraFont.setPixelSize(16);
    m_cameraSelection->setFont(cameraFont);

    m_buttonConfirm = new QPushButton(localizedString(QStringLiteral("SELECT_DEVICE_VIEW_BUTTON_CONFIRM")), this);
    m_buttonConfirm->setDefault(true);
    // The sheet is the button's target whatever has the focus.
    connect(m_buttonConfirm, &QPushButton::clicked, this, &DeviceSelectionViewController::didClickConfirmButton);
}

void DeviceSelectionViewController::layoutSubViews()
{
    const int centreX = width() / 2;
    m_labelTitle->setGeometry(centreX - 120, 30, 240, 30);
    const int rowLeft = 80;
    const int popupLeft = rowLeft + 60 + 5;
    // Clamped at 0 so that a sheet narrower than 245 pixels gives the pop-ups no width rather than
    // a negative one.
    const int popupWidth = std::max(0, width() - 80 - popupLeft);
    // bottom() is the last pixel row, hence the +1; at the default 480x300 the title spans rows 30
    // to 59, and the rows start at 90, 129 and 168.
    int top = m_labelTitle->geometry().bottom() + 1 + 30;
    for (auto [label, popup] :
         {std::pair{m_labelMicrophone, m_microphoneSelection}, std::pair{m_labelSpeaker, m_speakerSelection},
          std::pair{m_labelCamera, m_cameraSelection}}) {
        label->setGeometry(rowLeft, top, 60, 24);
        popup->setGeometry(popupLeft, top - 2, popupWidth, 24);
        top += 24 + 15;
    }
    // At 480x300 the camera pop-up spans rows 166 to 189, so the button's top is at 220 and its
    // left edge at 200.
    m_buttonConfirm->setGeometry(centreX - 40, m_cameraSelection->geometry().bottom() + 1 + 30, 80, 24);
}

void DeviceSelectionViewController::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    layoutSubViews();
}

void DeviceSelectionViewController::loadDevicesInPopUpButtons()
{
    fill(m_microphoneSelection, m_connectedRecordingDevices, m_rtcKit, RtcDeviceTypeAudioRecording);
    fill(m_speakerSelection, m_connectedPlaybackDevices, m_rtcKit, RtcDeviceTypeAudioPlayout);
    fill(m_cameraSelection, m_connectedVideoCaptureDevices, m_rtcKit, RtcDeviceTypeVideoCapture);
}

void DeviceSelectionViewController::didClickConfirmButton()
{
    setSelected(m_rtcKit, RtcDeviceTypeAudioRecording, m_microphoneSelection, m_connectedRecordingDevices);
    setSelected(m_rtcKit, RtcDeviceTypeAudioPlayout, m_speakerSelection, m_connectedPlaybackDevices);
    setSelected(m_rtcKit, RtcDeviceTypeVideoCapture, m_cameraSelection, m_connectedVideoCaptureDevices);
    accept();
}
