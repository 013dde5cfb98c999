// Not a test: grabs the settings window's panel and the device-selection sheet, filled from the simulated
// engine, into PNG files in the folder given as the first argument (default: the current folder).

#include "CustomizeSelector.h"
#include "DeviceSelectionViewController.h"
#include "KeyShortcut.h"
#include "SettingView.h"
#include "SharedState.h"
#include "SimulatedEngine.h"
#include "UserDefaults.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    SimulatedEngine engine("app");
    engine.setDevices(
        3, {RtcDeviceInfo{3, "cam-1", "Simulated Camera 1"}, RtcDeviceInfo{3, "cam-2", "Simulated Camera 2"}});
    engine.setDevices(0, {RtcDeviceInfo{0, "mic-1", "Built-in Microphone"}, RtcDeviceInfo{0, "mic-2", "Headset"}});
    engine.setDevices(1, {RtcDeviceInfo{1, "spk-1", "Speakers"}});
    SharedState state;
    state.setRtcKit(&engine);
    state.setCurrentVideoCaptureDeviceName("Simulated Camera 2");

    // The class view registers the shortcut defaults; there is none in this tool.
    UserDefaults::standard().registerDefaults(
        {{"customShortcut", KeyShortcut(Qt::Key_1, Qt::ControlModifier).toStoredForm()}});
    SettingView panel(&state, QRect(0, 0, 420, 372));
    panel.show();
    const bool panelSaved = panel.grab().save(folder.filePath("settings-window.png"));
    // The mirror pop-up open, its first item highlighted as the pointer over it leaves it.
    QComboBox *mirror = panel.mirrorModeSelector()->popupButtonSelection();
    mirror->showPopup();
    mirror->view()->setCurrentIndex(mirror->model()->index(0, 0));
    mirror->view()->window()->grab().save(folder.filePath("settings-mirror-popup-open.png"));
    mirror->hidePopup();
    QComboBox *camera = panel.cameraSelector()->popupButtonSelection();
    camera->showPopup();
    camera->view()->setCurrentIndex(camera->model()->index(1, 0));
    camera->view()->window()->grab().save(folder.filePath("settings-camera-popup-open.png"));
    camera->hidePopup();

    QWidget window;
    window.resize(960, 640);
    window.show();
    DeviceSelectionViewController sheet(&engine, &window);
    sheet.show();
    const bool sheetSaved = sheet.grab().save(folder.filePath("device-sheet.png"));
    return panelSaved && sheetSaved ? 0 : 1;
}
