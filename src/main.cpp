#include "AppDelegate.h"
#include "DeviceSelectionViewController.h"
#include "FirstPaintReporter.h"
#include "LinkIntake.h"
#include "MainWindow.h"
#include "MediaModule.h"
#include "SettingWindow.h"
#include "SharedState.h"
#include "ViewController.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// Loads the media module once the window has been painted: nothing of it is needed to show the window or to
// take a lesson code, and it loads on a thread of its own.
class MediaModuleAfterFirstPaint : public QObject
{
public:
    explicit MediaModuleAfterFirstPaint(QWidget *window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After this paint has been flushed to the screen.
            QTimer::singleShot(0, this, [] { MediaModule::startLoading(); });
        }
        return false;
    }
};

// The client from its window to the end of its event loop; everything of it is gone when this returns.
int runClient(QApplication &application, int argc, char *argv[])
{
    // Lesson links come as the arguments (Qt has already taken its own options out of argv).
    const QStringList links = LessonLinks::fromArguments(argc, argv);
    LinkIntake linkIntake;
    switch (linkIntake.claimOrForward(LinkIntake::defaultServerName(), links)) {
    case LinkIntake::Role::Forwarded:
        return 0;
    case LinkIntake::Role::Primary:
    case LinkIntake::Role::Invalid:
        break;
    }

    AppDelegate delegate;
    auto classroom = std::make_unique<ViewController>();
    ViewController *controller = classroom.get();
    MainWindow window(std::move(classroom));
    // The device sheet and the settings window belong to the settings area, above the classroom.
    QObject::connect(&window, &MainWindow::devicesRequested, controller,
                     [controller] { controller->buttonselectDeviceClicked(nullptr); });
    controller->setDeviceSheetOpener(
        [](QWidget *mainWindow, RtcEngineKit *engine) { DeviceSelectionViewController::present(mainWindow, engine); });
    controller->setSettingWindowOpener(
        [&delegate](QWidget *mainWindow) { SettingWindow::openCentredOn(mainWindow, delegate.state()); });
    controller->viewDidLoad();
    delegate.attachToApplication(&linkIntake);
    FirstPaintReporter::installIfRequested(&window);
    new MediaModuleAfterFirstPaint(&window); // owned by the window
    window.fitToScreen();
    window.show();
    delegate.applicationDidFinishLaunching();
    if (!links.isEmpty())
        delegate.openURLs(links);
    return application.exec();
}
} // namespace

int main(int argc, char *argv[])
{
#ifdef __GLIBC__
    // Video frames are allocated and freed on the media engine's streaming threads, which each class starts anew.
    // glibc raises its mmap threshold past a frame's size after the first frame is freed, and from then on frames
    // come from per-thread arenas that keep the freed memory: the client grew by about 20 MiB a class. A fixed
    // threshold keeps every frame-sized block mapped on its own, handed back to the system when it is freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("valdrin"));
    QApplication::setApplicationVersion(QStringLiteral(VALDRIN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("valdrin"));

    const int status = runClient(application, argc, argv);
    // A quit does not wait for the media module's load to end: it cannot be stopped, and takes seconds on a
    // loaded machine.
    MediaModule::exitIfStillLoading(status);
    return status;
}
