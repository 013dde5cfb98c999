/*
 * Connects the Qt application to the lesson window. The first AppDelegate made becomes the shared
 * one and publishes its SharedState. attachToApplication routes incoming links, reopen requests,
 * activation, quit and macOS file-open events to it; applicationDidFinishLaunching picks the
 * window it manages, and openURLs brings that window forward before handing lesson links to the
 * window's ContentController.
 */
#include "AppDelegate.h"

#include "ContentController.h"
#include "FeedbackService.h"
#include "LinkIntake.h"
#include "LocalizedStrings.h"
#include "Logging.h"
#include "MainWindow.h"
#include "RtcEngineKit.h"

#include <QApplication>
#include <QFileOpenEvent>
#include <QStyle>

namespace {
AppDelegate *g_shared = nullptr;

bool isApplicationWindow(const QWidget *widget)
{
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}
} // namespace

AppDelegate::AppDelegate(QObject *parent) : QObject(parent), m_state(new SharedState(this))
{
    // Only the first delegate is published; later ones keep their own state unshared.
    if (!g_shared) {
        g_shared = this;
        SharedState::setShared(m_state);
    }
}

AppDelegate::~AppDelegate()
{
    if (g_shared == this)
        g_shared = nullptr;
}

AppDelegate *AppDelegate::shared()
{
    if (!g_shared)
        new AppDelegate(QCoreApplication::instance());
    return g_shared;
}

void AppDelegate::attachToApplication(LinkIntake *linkIntake)
{
    if (linkIntake) {
        connect(linkIntake, &LinkIntake::linksReceived, this, &AppDelegate::openURLs);
        connect(linkIntake, &LinkIntake::reopenRequested, this,
                [this] { applicationShouldHandleReopen(hasVisibleWindows()); });
    }
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                applicationShouldHandleReopen(hasVisibleWindows());
        });
        connect(application, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
        // Installing the filter on the application object is what lets eventFilter see FileOpen
        // events.
        application->installEventFilter(this);
    }
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FileOpen && watched == QCoreApplication::instance()) {
        // macOS hands scheme links over as this event; it carries the link only in parsed form.
        auto *fileOpen = static_cast<QFileOpenEvent *>(event);
        // Falls back to the file path when the event carries no URL; returning true consumes the
        // event.
        const QString link = fileOpen->url().isEmpty() ? fileOpen->file() : fileOpen->url().toString();
        openURLs({link});
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::applicationDidFinishLaunching()
{
    // A MainWindow is preferred, the active one first; otherwise the first top-level Window or
    // Dialog.
    m_state->setWindow(applicationMainWindow());
    if (!m_state->window()) {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (isApplicationWindow(widget)) {
                m_state->setWindow(widget);
                break;
            }
        }
    }
    if (auto *mainWindow = qobject_cast<MainWindow *>(m_state->window()))
        mainWindow->setDelegate(this);
    if (m_state->window())
        m_state->window()->setWindowTitle(localizedString(QStringLiteral("WINDOW_TITLE_VALDRIN")));

    FeedbackService &service = FeedbackService::shared();
    // Feedback reporting starts only after the window is chosen.
    service.sendUsageReport();
    service.startReportingIssues(true);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows)
        bringWindowForward();
    // Always answers true, whether or not it brought a window forward.
    return true;
}

void AppDelegate::openURLs(const QStringList &urls)
{
    // The window counts as in front only when shown, not minimized and some window of the
    // application is active; otherwise it is raised even if the links are then empty or ignored.
    const bool windowInFront = m_state->window() && m_state->window()->isVisible() &&
                               !m_state->window()->isMinimized() && QApplication::activeWindow() != nullptr;
    if (!windowInFront)
        bringWindowForward();
    if (urls.isEmpty())
        return;
    // The list is judged as a whole: unless it begins with a lesson link, none is handled.
    if (!LessonLinks::startsWithLessonLink(urls)) {
        qCDebug(lcApp) << "Ignoring links that do not begin with a lesson link";
        return;
    }
    ContentController *target = contentControllerOf(m_state->window());
    // When the managed window is not a MainWindow, the lesson links go to the main window's
    // controller.
    if (!target)
        target = contentControllerOf(applicationMainWindow());
    if (!target) {
        qCDebug(lcApp) << "No content controller takes the lesson links";
        return;
    }
    target->handleUrls(urls);
}

bool AppDelegate::windowShouldClose(QWidget *window)
{
    ContentController *controller = contentControllerOf(window);
    // A window with no ContentController gets false.
    return controller && controller->injectWindowShouldClose(window);
}

void AppDelegate::showFeedbackDialog(QObject *sender)
{
    Q_UNUSED(sender)
    FeedbackService::shared().showFeedbackDialog(m_state->window(), 0);
}

void AppDelegate::applicationWillTerminate()
{
    // The engine's threads end before the process does: one still at work when the libraries' exit clean-up
    // runs (OpenSSL's, under the DTLS certificate being made) brings the process down.
    RtcEngineKit::destroySharedEngine();
}

double AppDelegate::titleBarHeight() const
{
    return m_state->titleBarHeight();
}

bool AppDelegate::hasVisibleWindows()
{
    for (const QWidget *widget : QApplication::topLevelWidgets()) {
        // Only Window and Dialog types count, so popups and tool windows never make this true.
        if (isApplicationWindow(widget) && widget->isVisible() && !widget->isMinimized())
            return true;
    }
    return false;
}

QWidget *AppDelegate::applicationMainWindow()
{
    if (auto *active = qobject_cast<MainWindow *>(QApplication::activeWindow()))
        return active;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<MainWindow *>(widget))
            return widget;
    }
    return nullptr;
}

ContentController *AppDelegate::contentControllerOf(QWidget *window)
{
    auto *mainWindow = qobject_cast<MainWindow *>(window);
    return mainWindow ? mainWindow->contentController() : nullptr;
}

void AppDelegate::bringWindowForward()
{
    if (!m_state->window())
        return;
    if (m_state->window()->isMinimized())
        m_state->window()->setWindowState(m_state->window()->windowState() & ~Qt::WindowMinimized);
    m_state->window()->show();
    m_state->window()->raise();
    m_state->window()->activateWindow();
}
