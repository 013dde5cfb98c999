#include "SettingWindow.h"

#include "LocalizedStrings.h"
#include "SettingView.h"
#include "SharedState.h"
#include "TimerGate.h"

#include <QEvent>
#include <QMetaObject>
#include <QVBoxLayout>

SettingWindow::SettingWindow(SharedState *state, const QRect &frame, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(localizedString(QStringLiteral("SETTING_WINDOW_TITLE")));
    setWindowModality(Qt::ApplicationModal);
    // A title and a close button only: the panel has one size, so the window can be neither minimised (which
    // would leave the modal loop with no window to end it) nor maximised.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_view = new SettingView(state, QRect(QPoint(0, 0), frame.size()), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // The rectangle is the whole window, title bar included.
    const int titleBar = state ? int(state->titleBarHeight()) : 0;
    move(frame.topLeft());
    setFixedSize(frame.width(), frame.height() - titleBar);
    m_view->setFixedSize(frame.width(), frame.height() - titleBar);
}

SettingWindow::~SettingWindow() = default;

void SettingWindow::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Some window managers keep a minimise button on every dialog (Openbox does); minimised, the modal window takes
    // the main window with it and nothing on screen is left to end the loop, so it comes straight back.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        QMetaObject::invokeMethod(
            this, [this] { setWindowState(windowState() & ~Qt::WindowMinimized); }, Qt::QueuedConnection);
}

void SettingWindow::showModelWindow()
{
    TimerGate::Scope gate;
    exec();
}

QRect SettingWindow::frameCentredOn(const QRect &mainFrame)
{
    return QRect(int(mainFrame.x() + mainFrame.width() * 0.5 - 210),
                 int(mainFrame.y() + mainFrame.height() * 0.5 - 200), 420, 400);
}

void SettingWindow::openCentredOn(QWidget *mainWindow, SharedState *state)
{
    const QRect frame = frameCentredOn(mainWindow ? mainWindow->frameGeometry() : QRect(0, 0, 420, 400));
    SettingWindow window(state, frame, mainWindow);
    window.showModelWindow();
}
