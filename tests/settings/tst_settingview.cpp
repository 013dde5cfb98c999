// The settings panel and window with the simulated engine: the device and mirror handlers, what the panel
// shows when it opens, and the class timers held while the modal window runs.

#include "AppData.h"
#include "Clock.h"
#include "ColorButton.h"
#include "CountDownClock.h"
#include "CustomizeSelector.h"
#include "LocalizedStrings.h"
#include "SettingView.h"
#include "SettingWindow.h"
#include "SharedState.h"
#include "ShortcutRecorder.h"
#include "SimulatedEngine.h"
#include "VideoStatusBar.h"

#include <QComboBox>
#include <QTimer>
#include <QtTest>

namespace {
RtcDeviceInfo device(int type, const QString &id, const QString &name)
{
    return RtcDeviceInfo{type, id, name};
}

// The user picking item index of a chooser (the pop-up's own signal, as a click on an item sends it).
void pick(CustomizeSelector *selector, int index)
{
    selector->popupButtonSelection()->setCurrentIndex(index);
    Q_EMIT selector->popupButtonSelection()->activated(index);
}
} // namespace

class TestSettingView : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<SharedState> m_state;
    std::unique_ptr<SimulatedEngine> m_engine;

private Q_SLOTS:
    void init()
    {
        m_engine = std::make_unique<SimulatedEngine>(QStringLiteral("app"));
        m_engine->setDevices(RtcDeviceTypeVideoCapture,
                             {device(3, "cam-a", "Camera A"), device(3, "cam-b", "Camera B")});
        m_engine->setDevices(RtcDeviceTypeAudioRecording, {device(0, "mic-a", "Mic A"), device(0, "mic-b", "Mic B")});
        m_state = std::make_unique<SharedState>();
        m_state->setRtcKit(m_engine.get());
    }

    void deviceHandlers_data()
    {
        QTest::addColumn<bool>("camera");
        QTest::addColumn<QString>("stored"); // a null text: never stored
        QTest::addColumn<int>("picked");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("camera, same name") << true << "Camera B" << 1 << QStringList() << "Camera B";
        QTest::newRow("camera, another") << true << "Camera A" << 1 << QStringList{"setDevice(3,cam-b)"} << "Camera B";
        QTest::newRow("camera, none stored, first")
            << true << QString() << 0 << QStringList{"setDevice(3,cam-a)"} << "Camera A";
        QTest::newRow("microphone, same name") << false << "Mic A" << 0 << QStringList() << "Mic A";
        QTest::newRow("microphone, another") << false << "Mic A" << 1 << QStringList{"setDevice(0,mic-b)"} << "Mic B";
    }
    void deviceHandlers()
    {
        QFETCH(bool, camera);
        QFETCH(QString, stored);
        QFETCH(int, picked);
        QFETCH(QStringList, calls);
        QFETCH(QString, recorded);
        if (camera)
            m_state->setCurrentVideoCaptureDeviceName(stored);
        else
            m_state->setCurrentAudioRecordingDeviceName(stored);
        SettingView panel(m_state.get());
        m_engine->clearCallLog();

        pick(camera ? panel.cameraSelector() : panel.recordingSelector(), picked);
        QCOMPARE(m_engine->callLog(), calls);
        QCOMPARE(camera ? m_state->currentVideoCaptureDeviceName() : m_state->currentAudioRecordingDeviceName(),
                 recorded);
    }

    // Every choice applies the mode and restarts the local video, also when it equals the stored mode.
    void mirrorModeAlwaysTakesFourSteps()
    {
        AppData::defaultAppData()->setMirrorMode(true);
        SettingView panel(m_state.get());
        CustomizeSelector *mirror = panel.mirrorModeSelector();
        QCOMPARE(mirror->getSelectItemTitle(), localizedString("SETTING_VIEW_MIRROR_MODE_ENABLE"));
        m_engine->clearCallLog();

        pick(mirror, 0);
        pick(mirror, 1);
        QCOMPARE(m_engine->callLog(),
                 (QStringList{"setLocalVideoMirrorMode(1)", "enableLocalVideo(false)", "enableLocalVideo(true)",
                              "setLocalVideoMirrorMode(2)", "enableLocalVideo(false)", "enableLocalVideo(true)"}));
        QVERIFY(!AppData::defaultAppData()->getMirrorMode());

        SettingView reopened(m_state.get());
        QCOMPARE(reopened.mirrorModeSelector()->getSelectItemTitle(),
                 localizedString("SETTING_VIEW_MIRROR_MODE_DISABLE"));
    }

    void opensWithTheCurrentState()
    {
        m_state->setCurrentVideoCaptureDeviceName("Camera B");
        m_state->setCurrentAudioRecordingDeviceName("Mic B");
        m_state->setScreenShare(true);
        SettingView panel(m_state.get());
        QCOMPARE(panel.cameraSelector()->getSelect(), QStringLiteral("cam-b"));
        QCOMPARE(panel.recordingSelector()->getSelect(), QStringLiteral("mic-b"));
        // While the screen is shared the camera and the mirror mode stay as they are; the microphone may change.
        QVERIFY(!panel.cameraSelector()->popupButtonSelection()->isEnabled());
        QVERIFY(!panel.mirrorModeSelector()->popupButtonSelection()->isEnabled());
        QVERIFY(panel.recordingSelector()->popupButtonSelection()->isEnabled());

        // Without an engine: no devices listed, names still stored, no call anywhere.
        m_state->setRtcKit(nullptr);
        m_state->setScreenShare(false);
        SettingView bare(m_state.get());
        QCOMPARE(bare.cameraSelector()->popupButtonSelection()->count(), 0);
    }

    // The window's modal loop holds the class timers: a lesson whose end passes while it is open ends at the
    // first tick after it closes, and the count-down clock likewise. Esc closes the window like the button.
    // The window has its own title and a close button, and can be neither minimised nor maximised nor resized.
    // Esc while the shortcut recorder records cancels the recording only; the next Esc closes the window.
    void windowControlsAndEscape()
    {
        QWidget mainWindow;
        mainWindow.resize(800, 600);
        SettingWindow window(m_state.get(), SettingWindow::frameCentredOn(QRect(0, 0, 800, 600)), &mainWindow);
        QCOMPARE(window.windowTitle(), localizedString("SETTING_WINDOW_TITLE"));
        const Qt::WindowFlags flags = window.windowFlags();
        QVERIFY(flags.testFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint));
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(window.minimumSize(), window.maximumSize());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Minimised all the same (a window manager that keeps the button), it comes back.
        window.showMinimized();
        QTRY_VERIFY(!window.isMinimized());
        QVERIFY(!window.isHidden());
        ShortcutRecorder *recorder = window.settingView()->cameraShortcut();
        QTest::mouseClick(recorder, Qt::LeftButton);
        QVERIFY(recorder->isRecording());
        QTest::keyClick(recorder, Qt::Key_Escape);
        QVERIFY(!recorder->isRecording());
        QVERIFY(!window.isHidden());
        QTest::keyClick(recorder, Qt::Key_Escape);
        QVERIFY(window.isHidden());
    }

    void clocksWaitForTheWindow_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("confirm button") << false;
        QTest::newRow("escape") << true;
    }
    void clocksWaitForTheWindow()
    {
        QFETCH(bool, escape);
        double now = 1'700'000'000.0;
        Clock::setSource([&now] { return now; });
        VideoStatusBar bar;
        int lessonEnds = 0;
        bar.setStopAction([&](QObject *) { ++lessonEnds; });
        bar.startCountBegin(now - 10, now + 1, now + 1, now + 2);
        CountDownClock clock;
        int startsReached = 0;
        clock.setStopAction([&](QObject *) { ++startsReached; });
        clock.startCountDownUntil(now + 2);

        QWidget mainWindow;
        mainWindow.resize(800, 600);
        mainWindow.show();
        SettingWindow window(m_state.get(), SettingWindow::frameCentredOn(mainWindow.frameGeometry()), &mainWindow);
        int endsWhileOpen = -1;
        QTimer::singleShot(0, &window, [&] {
            // A check below that fails returns early; the window must close all the same, or the modal loop
            // never returns and the test hangs instead of failing.
            const auto closeAnyway = qScopeGuard([&] { window.reject(); });
            QVERIFY(window.isModal() && window.windowModality() == Qt::ApplicationModal);
            now += 60; // both ends pass while the window is open
            QTest::qWait(2500);
            endsWhileOpen = lessonEnds + startsReached;
            if (escape)
                QTest::keyClick(&window, Qt::Key_Escape);
            else
                QTest::mouseClick(window.settingView()->buttonConfirm(), Qt::LeftButton);
        });
        window.showModelWindow();
        QCOMPARE(endsWhileOpen, 0);
        QTRY_COMPARE_WITH_TIMEOUT(lessonEnds, 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(startsReached, 1, 5000);
        Clock::setSource({});
    }
};

QTEST_MAIN(TestSettingView)
#include "tst_settingview.moc"
