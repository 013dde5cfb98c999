/*
 * Checks the overlay as a real top-level window on X11. It is a frameless tool window, made
 * transient for the target's window, placed at the target's global position and moved after it
 * once the server reports the move. The test's own main sets DISPLAY before QApplication connects.
 * When no display is given, main starts Xvfb on a display Xvfb picks, runs the test, destroys the
 * application and only then stops the server by its process id.
 */
#include "STOverlayController.h"
#include "STOverlayView.h"
#include "STOverlayWindow.h"

#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// A real overlay window on X11. Without a display given, the test starts its own Xvfb and stops it by its id.
class TestOverlayWindowX11 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void followsTheTargetOnScreen();
};

void TestOverlayWindowX11::followsTheTargetOnScreen()
{
    QCOMPARE(QGuiApplication::platformName(), "xcb");
    QVERIFY(STOverlayController::canPlaceWindows());

    QWidget window;
    window.setGeometry(100, 120, 600, 400);
    QWidget target(&window);
    target.setGeometry(40, 30, 300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    STOverlayController controller;
    controller.beginOverlayToView(&target, "On screen", 10, QSizeF(200, 80));
    STOverlayWindow *overlay = controller.overlayWindow();
    QCOMPARE(overlay->kind(), STOverlayWindow::Kind::ToolWindow);
    QVERIFY(overlay->isWindow());
    QVERIFY(overlay->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(overlay->windowType(), Qt::Tool);
    QVERIFY(QTest::qWaitForWindowExposed(overlay));
    QCOMPARE(overlay->windowHandle()->transientParent(), window.windowHandle());
    // A top-level overlay is placed in global coordinates: the target's origin mapped to the
    // screen, at the target's size.
    QCOMPARE(overlay->geometry(), QRect(target.mapToGlobal(QPoint(0, 0)), QSize(300, 200)));
    QCOMPARE(overlay->overlayView()->geometry(), QRect(50, 60, 200, 80));

    // The window moves on screen: the overlay follows once the server reports the move.
    window.move(300, 200);
    // The window only moves once the X server reports it, so the check is retried until that event
    // has arrived.
    QTRY_COMPARE(overlay->geometry(), QRect(target.mapToGlobal(QPoint(0, 0)), QSize(300, 200)));
    target.setGeometry(10, 10, 250, 150);
    QTRY_COMPARE(overlay->geometry(), QRect(target.mapToGlobal(QPoint(0, 0)), QSize(250, 150)));

    controller.beginOverlayToView(&target, "again", 10, 5.0);
    // Closing the target's window ends the overlay, and the end call after it finds nothing left
    // to do.
    QVERIFY(window.close());
    QVERIFY(!controller.isOverlay());
    controller.endOverlay();
}

namespace {

// Starts Xvfb on a display number it picks itself and returns its process id, or 0.
pid_t startXvfb()
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end, so -displayfd 1 writes the
    // display number into the pipe; stderr goes to /dev/null.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char *arguments[] = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char **>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return 0;
    }
    QByteArray display;
    pollfd reader{pipeFds[0], POLLIN, 0};
    char byte = 0;
    // Reads one byte at a time up to the newline. It gives up when 10 s pass with nothing to read
    // or when the pipe closes.
    while (::poll(&reader, 1, 10000) > 0 && ::read(pipeFds[0], &byte, 1) == 1 && byte != '\n')
        display.append(byte);
    ::close(pipeFds[0]);
    // No number came, so the server is stopped and reaped to leave no stray process behind.
    if (display.isEmpty()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return 0;
    }
    // DISPLAY must be set before QApplication is built, since the xcb platform connects to it at
    // that point.
    qputenv("DISPLAY", ":" + display);
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    pid_t xvfb = 0;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        xvfb = startXvfb();
        if (xvfb == 0) {
            qCritical("No DISPLAY, and Xvfb could not be started: the test cannot run.");
            return 1;
        }
    }
    int result = 1;
    {
        // The application lives in its own scope, so its X connection is closed before the server
        // it uses is stopped.
        QApplication app(argc, argv);
        TestOverlayWindowX11 test;
        result = QTest::qExec(&test, argc, argv);
    }
    // Only a server this process started is stopped; a given DISPLAY is left alone.
    if (xvfb > 0) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return result;
}

#include "tst_overlaywindow_x11.moc"
