// The settings area's controls: the scrub bar, the chooser's action, the shortcut recorder and its stored
// form, and the device-selection sheet with the simulated engine.

#include "CustomizeSelector.h"
#include "DeviceSelectionViewController.h"
#include "DeviceSelector.h"
#include "GlobalHotKeys.h"
#include "LXScrubbingBar.h"
#include "LocalizedStrings.h"
#include "NotificationCenter.h"
#include "ShortcutRecorder.h"
#include "SimulatedEngine.h"
#include "UserDefaults.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
double luminance(QRgb colour)
{
    const auto channel = [](int value) {
        const double share = value / 255.0;
        return share <= 0.03928 ? share / 12.92 : std::pow((share + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

// The contrast ratio of a row of the open list: its background is the colour at the row's right end, its text the
// pixel of the row that differs most from that.
double rowContrast(QComboBox *popup, int row)
{
    QAbstractItemView *view = popup->view();
    const QModelIndex index = popup->model()->index(row, 0);
    const QImage image = view->viewport()->grab().toImage();
    const QRect rect = view->visualRect(index).intersected(image.rect());
    const double background = luminance(image.pixel(rect.right() - 1, rect.center().y()));
    double text = background;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const double here = luminance(image.pixel(x, y));
            if (std::abs(here - background) > std::abs(text - background))
                text = here;
        }
    }
    return (std::max(text, background) + 0.05) / (std::min(text, background) + 0.05);
}
} // namespace

class TestSettingControls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void scrubValueAt_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("value");
        QTest::newRow("left of the bar") << -5.0 << 0.0;
        QTest::newRow("left edge") << 0.0 << 0.0;
        QTest::newRow("middle") << 100.0 << 0.5;
        QTest::newRow("right edge") << 200.0 << 1.0;
        QTest::newRow("past the right") << 260.0 << 1.0;
    }
    void scrubValueAt()
    {
        QFETCH(double, x);
        QFETCH(double, value);
        QCOMPARE(LXScrubbingBar::valueAt(x, 200, 0, 1), value);
        // The knob never leaves the bar on the left.
        QCOMPARE(LXScrubbingBar::geometryFor(QSizeF(200, 22), 0.05, 1).knob.left(), 0.0);
    }

    // Drag steps post at most every interval; the release posts the value let go at when the last step was not
    // posted, and nothing when it was. A press outside the bar and its drags change nothing.
    void scrubPostsWhileDraggingAndOnRelease()
    {
        LXScrubbingBar bar;
        bar.resize(200, 22);
        bar.setPostIntervalMs(60 * 60 * 1000); // no drag step is due again after the first
        QObject observer;
        QList<double> posted;
        NotificationCenter::defaultCenter().addObserver(
            &observer, LXScrubbingBar::changedNotification, [&](const Notification &notification) {
                posted.append(notification.object.toMap().value(LXScrubbingBar::valueKey).toDouble());
            });
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(250, 10));
        QTest::mouseMove(&bar, QPoint(50, 10));
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(50, 10));
        QCOMPARE(bar.doubleValue(), 0.0);
        QVERIFY(posted.isEmpty());

        bar.setPostIntervalMs(-1); // the first step is due at once
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(100, 10));
        bar.setPostIntervalMs(60 * 60 * 1000);
        QMouseEvent drag(QEvent::MouseMove, QPointF(150, 10), bar.mapToGlobal(QPointF(150, 10)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&bar, &drag);
        QCOMPARE(bar.doubleValue(), 0.75);
        QCOMPARE(posted, QList<double>{0.5});
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(150, 10));
        QCOMPARE(posted, (QList<double>{0.5, 0.75}));
        // Set by the owner: nothing posted.
        bar.setDoubleValue(0.2);
        QCOMPARE(posted.size(), 2);
    }

    void openListReadsOnItsHighlight_data()
    {
        QTest::addColumn<bool>("settings");
        QTest::newRow("sign-in pop-up") << false;
        QTest::newRow("settings chooser") << true;
    }
    // In both pop-up classes the highlighted item of the open list (the current one, where the pointer rests)
    // reads as clearly as the others: at least 4.5 to 1.
    void openListReadsOnItsHighlight()
    {
        QFETCH(bool, settings);
        std::unique_ptr<DeviceSelectorBase> selector;
        if (settings)
            selector = std::make_unique<CustomizeSelector>();
        else
            selector = std::make_unique<DeviceSelector>();
        selector->resize(314, 40);
        selector->setSelections(QList{RtcDeviceInfo{3, "a", "Integrated Camera"}, RtcDeviceInfo{3, "b", "USB Camera"}});
        selector->show();
        QComboBox *popup = selector->popupButtonSelection();
        popup->showPopup();
        popup->view()->setCurrentIndex(popup->model()->index(1, 0));
        QVERIFY(popup->view()->selectionModel()->isSelected(popup->model()->index(1, 0)));
        const double highlighted = rowContrast(popup, 1);
        const double plain = rowContrast(popup, 0);
        popup->hidePopup();
        QVERIFY2(highlighted >= 4.5, qPrintable(QString::number(highlighted)));
        QVERIFY2(plain >= 4.5, qPrintable(QString::number(plain)));
    }

    // Only a choice the user makes is an action; filling and selecting by title from the program are not.
    void chooserActsOnUserChoicesOnly()
    {
        CustomizeSelector selector;
        selector.resize(314, 40);
        selector.show();
        QList<QObject *> senders;
        selector.setAction([&](QObject *sender) { senders.append(sender); });
        selector.setSelections(QList{RtcDeviceInfo{3, "a", "A"}, RtcDeviceInfo{3, "b", "B"}});
        selector.setSelectItemByTitle("B");
        QVERIFY(senders.isEmpty());
        Q_EMIT selector.popupButtonSelection()->activated(0);
        QCOMPARE(senders, QList<QObject *>{selector.popupButtonSelection()});
        QCOMPARE(selector.viewSelectionBackground()->geometry(),
                 CustomizeSelector::selectionBackgroundRect(QSize(314, 40), selector.popupButtonSelection()->x()));
        QCOMPARE(selector.viewSelectionBackground()->geometry().right(),
                 selector.popupButtonSelection()->geometry().right() + 6);
    }

    void recorderTakesOneChord_data()
    {
        QTest::addColumn<QList<QKeyCombination>>("keys");
        QTest::addColumn<QString>("stored"); // empty: nothing stored, the default stays
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("refused"); // still recording, and saying why the last chord was not taken
        QTest::newRow("ctrl+2") << QList{QKeyCombination(Qt::ControlModifier, Qt::Key_2)}
                                << R"({"KeyCode":50,"ModifierFlags":67108864})" << false << false;
        QTest::newRow("plain key refused, then a chord")
            << QList{QKeyCombination(Qt::Key_2), QKeyCombination(Qt::ShiftModifier | Qt::AltModifier, Qt::Key_K)}
            << R"({"KeyCode":75,"ModifierFlags":167772160})" << false << false;
        QTest::newRow("function key alone")
            << QList{QKeyCombination(Qt::Key_F5)} << R"({"KeyCode":16777268,"ModifierFlags":0})" << false << false;
        QTest::newRow("shift and a function key")
            << QList{QKeyCombination(Qt::ShiftModifier, Qt::Key_F5)}
            << R"({"KeyCode":16777268,"ModifierFlags":33554432})" << false << false;
        QTest::newRow("super and a letter") << QList{QKeyCombination(Qt::MetaModifier, Qt::Key_K)}
                                            << R"({"KeyCode":75,"ModifierFlags":268435456})" << false << false;
        QTest::newRow("shift and a letter refused")
            << QList{QKeyCombination(Qt::ShiftModifier, Qt::Key_A)} << "" << true << true;
        QTest::newRow("plain key refused") << QList{QKeyCombination(Qt::Key_Return)} << "" << true << true;
        QTest::newRow("modifier alone") << QList{QKeyCombination(Qt::ControlModifier, Qt::Key_Control)} << "" << true
                                        << false;
        QTest::newRow("escape keeps the old one") << QList{QKeyCombination(Qt::Key_Escape)} << "" << false << false;
    }
    void recorderTakesOneChord()
    {
        QFETCH(QList<QKeyCombination>, keys);
        QFETCH(QString, stored);
        QFETCH(bool, recording);
        QFETCH(bool, refused);
        QTemporaryDir folder;
        UserDefaults defaults(folder.filePath("settings.ini"));
        defaults.registerDefaults({{"customShortcut", KeyShortcut(Qt::Key_1, Qt::ControlModifier).toStoredForm()}});
        ShortcutRecorder recorder("customShortcut", &defaults);
        recorder.resize(200, 28);
        recorder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&recorder));
        QTest::mouseClick(&recorder, Qt::LeftButton);
        QVERIFY(recorder.isRecording());
        for (const QKeyCombination &key : keys)
            QTest::keyClick(&recorder, key.key(), key.keyboardModifiers());
        QCOMPARE(defaults.storedObjectForKey("customShortcut").toString(), stored);
        QCOMPARE(recorder.isRecording(), recording);
        if (recording)
            QCOMPARE(recorder.displayText(),
                     localizedString(refused ? "SHORTCUT_RECORDER_NEEDS_MODIFIER" : "SHORTCUT_RECORDER_PROMPT"));
        if (!stored.isEmpty())
            QCOMPARE(KeyShortcut::fromStoredForm(stored)->toStoredForm(), stored);
    }

    // A chord that is a hot key reaches the recorder while it records, and acts again once it has stopped.
    void recorderTakesAChordThatIsAHotKey()
    {
        QTemporaryDir folder;
        UserDefaults defaults(folder.filePath("settings.ini"));
        const KeyShortcut ctrl1(Qt::Key_1, Qt::ControlModifier);
        int switches = 0;
        GlobalHotKeys::shared().registerHotKey(ctrl1, [&switches] { ++switches; });
        ShortcutRecorder recorder("customShortcut", &defaults);
        recorder.resize(200, 28);
        recorder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&recorder));
        QTest::mouseClick(&recorder, Qt::LeftButton);
        QTest::keyClick(&recorder, Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(defaults.storedObjectForKey("customShortcut").toString(), ctrl1.toStoredForm());
        QVERIFY(!recorder.isRecording() && !GlobalHotKeys::shared().isSuspended());
        QCoreApplication::processEvents();
        QCOMPARE(switches, 0);
        QTest::keyClick(&recorder, Qt::Key_1, Qt::ControlModifier);
        QTRY_COMPARE(switches, 1);
        GlobalHotKeys::shared().unregisterHotKey(ctrl1);
    }

    // The focus coming back with the window is no request to record: the hot keys stay on, and a chord pressed
    // then is not stored as the new shortcut.
    void recorderDoesNotRecordWhenTheWindowComesBack()
    {
        QTemporaryDir folder;
        UserDefaults defaults(folder.filePath("settings.ini"));
        ShortcutRecorder recorder("customShortcut", &defaults);
        recorder.resize(200, 28);
        recorder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&recorder));
        QTest::mouseClick(&recorder, Qt::LeftButton);
        QTest::keyClick(&recorder, Qt::Key_2, Qt::ControlModifier);
        const QString recorded = defaults.storedObjectForKey("customShortcut").toString();
        QVERIFY(!recorder.isRecording());

        for (QEvent::Type type : {QEvent::FocusOut, QEvent::FocusIn}) {
            QFocusEvent focus(type, Qt::ActiveWindowFocusReason);
            QCoreApplication::sendEvent(&recorder, &focus);
        }
        QVERIFY(!recorder.isRecording());
        QVERIFY(!GlobalHotKeys::shared().isSuspended());
        QTest::keyClick(&recorder, Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(defaults.storedObjectForKey("customShortcut").toString(), recorded);
    }

    void unreadableShortcutIsNone_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("missing") << QVariant();
        QTest::newRow("not JSON") << QVariant("ctrl+1");
        QTest::newRow("no key") << QVariant(R"({"KeyCode":-1,"ModifierFlags":0})");
        QTest::newRow("key is text") << QVariant(R"({"KeyCode":"49","ModifierFlags":0})");
        QTest::newRow("no modifiers entry") << QVariant(R"({"KeyCode":49})");
    }
    void unreadableShortcutIsNone()
    {
        QFETCH(QVariant, stored);
        QVERIFY(!KeyShortcut::fromStoredForm(stored).has_value());
    }

    // Two microphones, one speaker, no camera: confirming sets the selected microphone and speaker, in that order,
    // skips the empty kind and closes the sheet.
    void sheetSetsTheChosenDevicesInOrder()
    {
        SimulatedEngine engine("app");
        engine.setDevices(0, {RtcDeviceInfo{0, "mic-1", "Mic 1"}, RtcDeviceInfo{0, "mic-2", "Mic 2"}});
        engine.setDevices(1, {RtcDeviceInfo{1, "spk-1", "Speaker 1"}});
        engine.setDevices(3, {});
        QWidget window;
        window.resize(800, 600);
        window.show();
        QPointer<DeviceSelectionViewController> sheet = DeviceSelectionViewController::present(&window, &engine);
        QVERIFY(sheet->windowModality() == Qt::WindowModal);
        QCOMPARE(sheet->microphoneSelection()->count(), 2);
        QCOMPARE(sheet->microphoneSelection()->currentIndex(), 0);
        QCOMPARE(sheet->cameraSelection()->count(), 0);
        sheet->microphoneSelection()->setCurrentIndex(1);
        engine.clearCallLog();
        QTest::mouseClick(sheet->buttonConfirm(), Qt::LeftButton);
        QCOMPARE(engine.callLog(), (QStringList{"setDevice(0,mic-2)", "setDevice(1,spk-1)"}));
        QTRY_VERIFY(sheet.isNull()); // closed, and gone
    }

    void sheetWithoutEngineOnlyCloses()
    {
        DeviceSelectionViewController sheet(nullptr);
        QCOMPARE(sheet.microphoneSelection()->count() + sheet.speakerSelection()->count() +
                     sheet.cameraSelection()->count(),
                 0);
        sheet.show();
        sheet.didClickConfirmButton();
        QVERIFY(sheet.isHidden());
    }
};

QTEST_MAIN(TestSettingControls)
#include "tst_settingcontrols.moc"
