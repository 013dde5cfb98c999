// The camera-switch hot keys as X11 key grabs: keys sent with xdotool to the X server switch the camera, with
// the Lock variants, and a newly recorded shortcut replaces the old grab at once. Outside a class the keys are
// the other applications'.

#include "CameraSwitchShortcuts.h"
#include "GlobalHotKeys.h"
#include "SharedState.h"
#include "SimulatedEngine.h"
#include "UserDefaults.h"
#include "VideoView.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {
bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start("xdotool", arguments);
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

// Another X client with a window of its own that has the keyboard focus: it counts the presses of one key that
// reach it.
class OtherClient
{
public:
    OtherClient() : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        const Window root = DefaultRootWindow(m_display);
        m_window = XCreateSimpleWindow(m_display, root, 0, 0, 120, 80, 0, 0, 0);
        XSelectInput(m_display, m_window, KeyPressMask | StructureNotifyMask);
        XMapWindow(m_display, m_window);
        XEvent event;
        do
            XNextEvent(m_display, &event);
        while (event.type != MapNotify);
    }
    ~OtherClient()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }
    void takeFocus()
    {
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        XSync(m_display, False);
    }
    // The presses of the key with this keysym received so far.
    int presses(KeySym keysym)
    {
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == KeyPress)
                m_pressed.append(event.xkey.keycode);
        }
        return int(m_pressed.count(XKeysymToKeycode(m_display, keysym)));
    }

private:
    Display *m_display = nullptr;
    Window m_window = 0;
    QList<unsigned> m_pressed;
};
} // namespace

class TestCameraSwitchX11 : public QObject
{
    Q_OBJECT
private:
    SimulatedEngine *m_engine = nullptr;
    VideoView *m_area = nullptr;

    QString current() const { return SharedState::shared()->currentVideoCaptureDeviceName(); }
    // Presses keys and waits until the camera name is expected, or a generous deadline passes.
    void press(const QString &keys, const QString &expected)
    {
        QVERIFY(xdotool({"key", keys}));
        QTRY_COMPARE_WITH_TIMEOUT(current(), expected, 10000);
    }
    // Presses keys and checks that nothing switches (the next known switch shows the order held).
    void pressIgnored(const QString &keys)
    {
        const QString before = current();
        QVERIFY(xdotool({"key", keys}));
        QTest::qWait(300);
        QCOMPARE(current(), before);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == "xcb", "needs an X server (scripts/test starts one)");
        m_engine = new SimulatedEngine("app", this);
        m_engine->setDevices(3, {RtcDeviceInfo{3, "cam-a", "A"}, RtcDeviceInfo{3, "cam-b", "B"}});
        SharedState::shared()->setRtcKit(m_engine);
        SharedState::shared()->setCurrentVideoCaptureDeviceName("A");
        m_area = new VideoView(QRect(0, 0, 960, 640));
        // A class view not yet shown (the sign-in screen at start) holds no key.
        QVERIFY(!GlobalHotKeys::shared().isGrabbed(CameraSwitchShortcuts::kFixedShortcut));
        m_area->show();
        QVERIFY(GlobalHotKeys::shared().isGrabbed(CameraSwitchShortcuts::kFixedShortcut));
        QVERIFY(GlobalHotKeys::shared().isSystemWide());
    }
    void cleanupTestCase() { delete m_area; }

    void fixedAndDefaultShortcutsSwitch()
    {
        press("ctrl+F2", "B");
        press("ctrl+1", "A");
        // Caps Lock on does not stop a hot key.
        QVERIFY(xdotool({"key", "Caps_Lock"}));
        press("ctrl+F2", "B");
        QVERIFY(xdotool({"key", "Caps_Lock"}));
        pressIgnored("F2");
    }

    void recordedShortcutReplacesTheOld()
    {
        UserDefaults::standard().setObject("customShortcut",
                                           KeyShortcut(Qt::Key_3, Qt::ControlModifier).toStoredForm());
        press("ctrl+3", current() == "A" ? "B" : "A");
        pressIgnored("ctrl+1");
        UserDefaults::standard().removeObject("customShortcut");
        press("ctrl+1", current() == "A" ? "B" : "A");
        pressIgnored("ctrl+3");
    }

    void flagsTurnTheShortcutsOffAndOn()
    {
        UserDefaults::standard().setObject("hardcodedShortcutEnabled", false);
        pressIgnored("ctrl+F2");
        UserDefaults::standard().setObject("hardcodedShortcutEnabled", true);
        press("ctrl+F2", current() == "A" ? "B" : "A");
        UserDefaults::standard().setObject("customShortcutEnabled", false);
        pressIgnored("ctrl+1");
        UserDefaults::standard().setObject("customShortcutEnabled", true);
        press("ctrl+1", current() == "A" ? "B" : "A");
    }

    // A combination another client already holds is refused with a line in the log; nothing else breaks.
    void keyHeldElsewhereIsLoggedNotFatal()
    {
        Display *other = XOpenDisplay(nullptr);
        QVERIFY(other);
        const KeyCode f5 = XKeysymToKeycode(other, XK_F5);
        XGrabKey(other, f5, ControlMask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        const KeyShortcut held(Qt::Key_F5, Qt::ControlModifier);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("held by another application"));
        QVERIFY(!GlobalHotKeys::shared().registerHotKey(held, [] {}));
        GlobalHotKeys::shared().unregisterHotKey(held);
        XCloseDisplay(other);
        press("ctrl+F2", current() == "A" ? "B" : "A");
    }

    // While the class view is hidden (the sign-in screen shows) another client with the focus receives Ctrl+1
    // and Ctrl+F2 and nothing switches; during a class the keys are ours, and a flag turned off gives its key back
    // at once.
    void keysAreOtherClientsOutsideTheClass()
    {
        OtherClient other;
        QVERIFY(other.isOpen());
        m_area->hide();
        other.takeFocus();
        const QString before = current();
        for (const auto &[keys, keysym] : {std::pair{"ctrl+1", XK_1}, std::pair{"ctrl+F2", XK_F2}}) {
            QVERIFY(xdotool({"key", keys}));
            QTRY_COMPARE_WITH_TIMEOUT(other.presses(keysym), 1, 10000);
        }
        QCOMPARE(current(), before);

        m_area->show();
        other.takeFocus();
        press("ctrl+1", before == "A" ? "B" : "A");
        press("ctrl+F2", before);
        QCOMPARE(other.presses(XK_1), 1);
        QCOMPARE(other.presses(XK_F2), 1);

        UserDefaults::standard().setObject("customShortcutEnabled", false);
        QVERIFY(xdotool({"key", "ctrl+1"}));
        QTRY_COMPARE_WITH_TIMEOUT(other.presses(XK_1), 2, 10000);
        UserDefaults::standard().setObject("customShortcutEnabled", true);
        QCOMPARE(current(), before);
    }
};

QTEST_MAIN(TestCameraSwitchX11)
#include "tst_cameraswitch_x11.moc"
