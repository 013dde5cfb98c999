#include "MainWindow.h"

#include "AppDelegate.h"
#include "ContentController.h"

#include <QCloseEvent>
#include <QMenuBar>

MainWindow::MainWindow(std::unique_ptr<ContentController> contentController, QWidget *parent)
    : QMainWindow(parent), m_contentController(std::move(contentController))
{
    resize(kDefaultWidth, kDefaultHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    if (m_contentController)
        setCentralWidget(m_contentController->view());

    QMenu *menu = menuBar()->addMenu(tr("&Lesson"));
    m_devicesAction = menu->addAction(tr("&Devices…"));
    connect(m_devicesAction, &QAction::triggered, this, &MainWindow::devicesRequested);
    QMenu *help = menuBar()->addMenu(tr("&Help"));
    m_feedbackAction = help->addAction(tr("Send &Feedback…"));
    connect(m_feedbackAction, &QAction::triggered, this, [this] {
        if (m_delegate)
            m_delegate->showFeedbackDialog(m_feedbackAction);
    });
}

MainWindow::~MainWindow() = default;

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Without a delegate nothing decides for the window, so it stays.
    if (m_delegate && m_delegate->windowShouldClose(this))
        event->accept();
    else
        event->ignore();
}
