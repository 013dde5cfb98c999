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

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    if (!g_shared)
        g_shared = this;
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

RtcEngineKit *AppDelegate::rtcKit() const
{
    return m_rtcKit;
}

void AppDelegate::setRtcKit(RtcEngineKit *rtcKit)
{
    m_rtcKit = rtcKit;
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
        application->installEventFilter(this);
    }
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FileOpen && watched == QCoreApplication::instance()) {
        // macOS hands scheme links over as this event; it carries the link only in parsed form.
        auto *fileOpen = static_cast<QFileOpenEvent *>(event);
        const QString link = fileOpen->url().isEmpty() ? fileOpen->file() : fileOpen->url().toString();
        openURLs({link});
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_window = applicationMainWindow();
    if (!m_window) {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (isApplicationWindow(widget)) {
                m_window = widget;
                break;
            }
        }
    }
    if (auto *mainWindow = qobject_cast<MainWindow *>(m_window))
        mainWindow->setDelegate(this);
    if (m_window)
        m_window->setWindowTitle(localizedString(QStringLiteral("WINDOW_TITLE_VALDRIN")));

    FeedbackService &service = FeedbackService::shared();
    service.sendUsageReport();
    service.startReportingIssues(true);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows)
        bringWindowForward();
    return true;
}

void AppDelegate::openURLs(const QStringList &urls)
{
    const bool windowInFront =
        m_window && m_window->isVisible() && !m_window->isMinimized() && QApplication::activeWindow() != nullptr;
    if (!windowInFront)
        bringWindowForward();
    if (urls.isEmpty())
        return;
    if (!LessonLinks::startsWithLessonLink(urls)) {
        qCDebug(lcApp) << "Ignoring links that do not begin with a lesson link";
        return;
    }
    ContentController *target = contentControllerOf(m_window);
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
    return controller && controller->injectWindowShouldClose(window);
}

void AppDelegate::showFeedbackDialog(QObject *sender)
{
    Q_UNUSED(sender)
    FeedbackService::shared().showFeedbackDialog(m_window, 0);
}

void AppDelegate::applicationWillTerminate() {}

double AppDelegate::titleBarHeight() const
{
    // The window manager's frame is known only once the window is shown; until then, the style's figure.
    if (m_window && m_window->isVisible()) {
        const int height = m_window->geometry().top() - m_window->frameGeometry().top();
        if (height > 0)
            return height;
    }
    return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
}

bool AppDelegate::hasVisibleWindows()
{
    for (const QWidget *widget : QApplication::topLevelWidgets()) {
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
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
