// The camera switch and its two shortcuts, with the simulated engine. Offscreen the hot keys are the
// application-only fallback; tst_cameraswitch_x11 presses the real X11 grabs.

#include "CameraSwitchShortcuts.h"
#include "GlobalHotKeys.h"
#include "SharedState.h"
#include "SimulatedEngine.h"
#include "UserDefaults.h"
#include "VideoView.h"

#include <QtTest>

namespace {
// Every entry gets type 3 and an id built from its position (cam-0, cam-1, ...), so two cameras
// with the same name still have different ids.
QList<RtcDeviceInfo> cameras(const QStringList &names)
{
    QList<RtcDeviceInfo> list;
    for (int i = 0; i < names.size(); ++i)
        list.append(RtcDeviceInfo{3, QStringLiteral("cam-%1").arg(i), names.at(i)});
    return list;
}
} // namespace

class TestCameraSwitch : public QObject
{
    Q_OBJECT
private:
    // Parented to the test object, which therefore owns and deletes it.
    SimulatedEngine *m_engine = nullptr;

private Q_SLOTS:
    // Installed once, before any VideoView exists, so every view created later uses the simulated
    // engine.
    void initTestCase()
    {
        m_engine = new SimulatedEngine("app", this);
        SharedState::shared()->setRtcKit(m_engine);
    }

    void switchTable_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("current"); // null: never recorded
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("sharing");
        QTest::addColumn<QStringList>("chosen"); // the names recorded after each of two presses
        // Two cameras alternate: with A recorded, the first press picks B and the second picks A
        // again.
        QTest::newRow("two cameras toggle") << QStringList{"A", "B"} << "A" << false << false << QStringList{"B", "A"};
        QTest::newRow("none recorded") << QStringList{"A", "B"} << QString() << false << false << QStringList{"A", "B"};
        // The camera in use is C, and the two presses record A and then B.
        QTest::newRow("third in use") << QStringList{"A", "B", "C"} << "C" << false << false << QStringList{"A", "B"};
        // Both presses record "USB"; the device log below shows that the choice is made by id
        // (cam-1), not by name.
        QTest::newRow("same names") << QStringList{"USB", "USB"} << "USB" << false << false
                                    << QStringList{"USB", "USB"};
        QTest::newRow("one camera") << QStringList{"A"} << "A" << false << false << QStringList{"A", "A"};
        // Without cameras nothing is chosen and the recorded name stays empty.
        QTest::newRow("none") << QStringList{} << "" << false << false << QStringList{"", ""};
        // A hidden view and screen sharing each leave the camera as it is.
        QTest::newRow("class view hidden") << QStringList{"A", "B"} << "A" << true << false << QStringList{"A", "A"};
        QTest::newRow("screen shared") << QStringList{"A", "B"} << "A" << false << true << QStringList{"A", "A"};
    }
    void switchTable()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, current);
        QFETCH(bool, hidden);
        QFETCH(bool, sharing);
        QFETCH(QStringList, chosen);
        m_engine->setDevices(3, cameras(names));
        SharedState *state = SharedState::shared();
        // Recorded before the view is built, so the first press starts from this name.
        state->setCurrentVideoCaptureDeviceName(current);
        state->setScreenShare(sharing);
        VideoView area(QRect(0, 0, 960, 640));
        area.setHidden(hidden);
        // Cleared so that only this row's presses are counted.
        m_engine->clearCallLog();
        for (const QString &name : chosen) {
            area.switchMirrorMode();
            QCOMPARE(state->currentVideoCaptureDeviceName(), name);
        }
        // Switching only happens with at least two cameras, a visible view and no screen share,
        // and then gives one setDevice per press.
        const bool acts = names.size() >= 2 && !hidden && !sharing;
        QCOMPARE(m_engine->callLog().filter("setDevice").size(), acts ? 2 : 0);
        if (names == QStringList{"USB", "USB"})
            QCOMPARE(m_engine->callLog().filter("setDevice"),
                     (QStringList{"setDevice(3,cam-1)", "setDevice(3,cam-1)"}));
        // SharedState is shared across rows and tests, so screen sharing is turned off again.
        state->setScreenShare(false);
    }

    // The flags are followed at once, also when another process writes them into the settings file; a newly
    // stored shortcut replaces the old one.
    void flagsAndShortcutAreFollowed()
    {
        VideoView area(QRect(0, 0, 960, 640));
        GlobalHotKeys &keys = GlobalHotKeys::shared();
        const KeyShortcut ctrl1(Qt::Key_1, Qt::ControlModifier);
        const KeyShortcut ctrl3(Qt::Key_3, Qt::ControlModifier);
        // With a VideoView alive, both the fixed shortcut and the default Ctrl+1 are registered.
        QVERIFY(keys.isRegistered(CameraSwitchShortcuts::kFixedShortcut));
        QVERIFY(keys.isRegistered(ctrl1));

        UserDefaults &defaults = UserDefaults::standard();
        // Changes written through this object take effect at once, with no waiting.
        defaults.setObject("customShortcutEnabled", false);
        QVERIFY(!keys.isRegistered(ctrl1));
        defaults.setObject("customShortcutEnabled", true);
        QVERIFY(keys.isRegistered(ctrl1));

        defaults.setObject("customShortcut", ctrl3.toStoredForm());
        QVERIFY(keys.isRegistered(ctrl3));
        QVERIFY(!keys.isRegistered(ctrl1));
        // An unreadable stored value leaves no custom shortcut; it does not fall back to Ctrl+1.
        defaults.setObject("customShortcut", "not a shortcut");
        QVERIFY(!keys.isRegistered(ctrl3));
        defaults.removeObject("customShortcut"); // back to the registered default
        QVERIFY(keys.isRegistered(ctrl1));

        {
            // A second UserDefaults on the same file plays the other process; the change only
            // reaches the shared one through the file, so the checks below wait up to 10 s.
            UserDefaults otherProcess(defaults.filePath());
            otherProcess.setObject("hardcodedShortcutEnabled", false);
            otherProcess.synchronize();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!keys.isRegistered(CameraSwitchShortcuts::kFixedShortcut), 10000);
        {
            UserDefaults otherProcess(defaults.filePath());
            otherProcess.setObject("hardcodedShortcutEnabled", true);
            otherProcess.synchronize();
        }
        QTRY_VERIFY_WITH_TIMEOUT(keys.isRegistered(CameraSwitchShortcuts::kFixedShortcut), 10000);

        // A shortcut written into the file from outside: garbage leaves none, a readable one is bound.
        const auto writeFromOutside = [&](const QString &stored) {
            UserDefaults otherProcess(defaults.filePath());
            otherProcess.setObject("customShortcut", stored);
            otherProcess.synchronize();
        };
        // 1e999 does not fit a double, so this key code is unusable and counts as garbage.
        writeFromOutside(R"({"KeyCode":1e999,"ModifierFlags":"ctrl"})");
        QTRY_VERIFY_WITH_TIMEOUT(!keys.isRegistered(ctrl1), 10000);
        // Bad custom input leaves the fixed shortcut in place.
        QVERIFY(keys.isRegistered(CameraSwitchShortcuts::kFixedShortcut));
        writeFromOutside(ctrl3.toStoredForm());
        QTRY_VERIFY_WITH_TIMEOUT(keys.isRegistered(ctrl3), 10000);
        // A chord that would take a character from every other application is not bound.
        const KeyShortcut shiftA(Qt::Key_A, Qt::ShiftModifier);
        writeFromOutside(shiftA.toStoredForm());
        QTRY_VERIFY_WITH_TIMEOUT(!keys.isRegistered(ctrl3), 10000);
        QVERIFY(!keys.isRegistered(shiftA));
        // Removing the stored value in this process brings Ctrl+1 back at once and leaves Ctrl+3
        // unbound.
        defaults.removeObject("customShortcut");
        QVERIFY(keys.isRegistered(ctrl1) && !keys.isRegistered(ctrl3));
    }

    // Without X11 the shortcuts act while the application has the focus.
    void fallbackShortcutActs()
    {
        m_engine->setDevices(3, cameras({"A", "B"}));
        SharedState::shared()->setCurrentVideoCaptureDeviceName("A");
        VideoView area(QRect(0, 0, 960, 640));
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // The offscreen platform has no system-wide grabs, so the keys only work while this window
        // has the focus.
        QVERIFY(!GlobalHotKeys::shared().isSystemWide());
        // Ctrl+F2 switches A to B; then Ctrl+1, the default custom shortcut, switches back to A.
        QTest::keyClick(&area, Qt::Key_F2, Qt::ControlModifier);
        QTRY_COMPARE(SharedState::shared()->currentVideoCaptureDeviceName(), QStringLiteral("B"));
        QTest::keyClick(&area, Qt::Key_1, Qt::ControlModifier);
        QTRY_COMPARE(SharedState::shared()->currentVideoCaptureDeviceName(), QStringLiteral("A"));
    }
};

// QTEST_MAIN creates a full application, which VideoView needs as a widget.
QTEST_MAIN(TestCameraSwitch)
#include "tst_cameraswitch.moc"
