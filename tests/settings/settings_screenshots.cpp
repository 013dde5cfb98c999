// Not a test: grabs the settings window's panel and the device-selection sheet, filled from the simulated
// engine, into PNG files in the folder given as the first argument (default: the current folder).

#include "DeviceSelectionViewController.h"
#include "KeyShortcut.h"
#include "SettingView.h"
#include "SharedState.h"
#include "SimulatedEngine.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDir>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath());
    SimulatedEngine engine("app");
    engine.setDevices(3, {RtcDeviceInfo{3, "cam-1", "Integrated Camera"}, RtcDeviceInfo{3, "cam-2", "USB Camera"}});
    engine.setDevices(0, {RtcDeviceInfo{0, "mic-1", "Built-in Microphone"}, RtcDeviceInfo{0, "mic-2", "Headset"}});
    engine.setDevices(1, {RtcDeviceInfo{1, "spk-1", "Speakers"}});
    SharedState state;
    state.setRtcKit(&engine);
    state.setCurrentVideoCaptureDeviceName("USB Camera");

    // The class view registers the shortcut defaults; there is none in this tool.
    UserDefaults::standard().registerDefaults(
        {{"customShortcut", KeyShortcut(Qt::Key_1, Qt::ControlModifier).toStoredForm()}});
    SettingView panel(&state, QRect(0, 0, 420, 372));
    panel.show();
    const bool panelSaved = panel.grab().save(folder.filePath("settings-window.png"));

    QWidget window;
    window.resize(960, 640);
    window.show();
    DeviceSelectionViewController sheet(&engine, &window);
    sheet.show();
    const bool sheetSaved = sheet.grab().save(folder.filePath("device-sheet.png"));
    return panelSaved && sheetSaved ? 0 : 1;
}
