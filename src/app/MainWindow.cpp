#include "MainWindow.h"

#include "AppDelegate.h"
#include "ContentController.h"
#include "LocalizedStrings.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QMetaObject>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace {
// A frame the window manager has not reported yet is taken to be a title bar this high: about the tallest of
// the common window managers' (GNOME's is 37 px).
constexpr int kTitleBarEstimate = 38;
} // namespace

MainWindow::MainWindow(std::unique_ptr<ContentController> contentController, QWidget *parent)
    : QMainWindow(parent), m_contentController(std::move(contentController))
{
    resize(kDefaultWidth, kDefaultHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    if (m_contentController)
        setCentralWidget(m_contentController->view());

    QMenu *menu = menuBar()->addMenu(localizedString(QStringLiteral("MENU_LESSON")));
    m_devicesAction = menu->addAction(localizedString(QStringLiteral("MENU_LESSON_DEVICES")));
    connect(m_devicesAction, &QAction::triggered, this, &MainWindow::devicesRequested);
    QMenu *help = menuBar()->addMenu(localizedString(QStringLiteral("MENU_HELP")));
    m_feedbackAction = help->addAction(localizedString(QStringLiteral("MENU_HELP_FEEDBACK")));
    connect(m_feedbackAction, &QAction::triggered, this, [this] {
        if (m_delegate)
            m_delegate->showFeedbackDialog(m_feedbackAction);
    });
}

MainWindow::~MainWindow() = default;

QSize MainWindow::fittedSize(const QSize &available, const QMargins &frame)
{
    // One factor for both sides keeps the aspect the class view's layout is made for; never larger than the
    // default, never below the minimum.
    const double widthFactor = double(available.width() - frame.left() - frame.right()) / kDefaultWidth;
    const double heightFactor = double(available.height() - frame.top() - frame.bottom()) / kDefaultHeight;
    const double factor = std::clamp(std::min(widthFactor, heightFactor), 0.0, 1.0);
    return QSize(std::max(kMinimumWidth, int(std::floor(kDefaultWidth * factor))),
                 std::max(kMinimumHeight, int(std::floor(kDefaultHeight * factor))));
}

void MainWindow::fitInside(const QRect &available, const QMargins &frame)
{
    const QSize size = fittedSize(available.size(), frame);
    resize(size);
    const QSize outer = size.grownBy(frame);
    move(available.x() + std::max(0, (available.width() - outer.width()) / 2),
         available.y() + std::max(0, (available.height() - outer.height()) / 2));
}

void MainWindow::fitToScreen()
{
    const QScreen *current = screen();
    if (!current)
        return;
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull())
        frame = QMargins(0, kTitleBarEstimate, 0, 0);
    fitInside(current->availableGeometry(), frame);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_fittedOnShow || event->spontaneous())
        return;
    m_fittedOnShow = true;
    // Once shown, the window manager may have told us the real frame: fit again with it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (windowHandle() && !windowHandle()->frameMargins().isNull())
                fitToScreen();
        },
        Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Without a delegate nothing decides for the window, so it stays.
    if (m_delegate && m_delegate->windowShouldClose(this))
        event->accept();
    else
        event->ignore();
}
