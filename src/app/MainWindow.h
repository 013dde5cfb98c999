#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>

class AppDelegate;
class ContentController;

// The main window: its content is the content controller's view; a close request is its delegate's decision.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 1280;
    static constexpr int kDefaultHeight = 800;
    static constexpr int kMinimumWidth = 960;
    static constexpr int kMinimumHeight = 600;

    explicit MainWindow(std::unique_ptr<ContentController> contentController, QWidget *parent = nullptr);
    ~MainWindow() override;

    ContentController *contentController() const { return m_contentController.get(); }
    AppDelegate *delegate() const { return m_delegate; }
    void setDelegate(AppDelegate *delegate) { m_delegate = delegate; }

    QAction *feedbackAction() const { return m_feedbackAction; }
    QAction *devicesAction() const { return m_devicesAction; }

signals:
    // The menu asks for the device-selection sheet.
    void devicesRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<ContentController> m_contentController;
    QPointer<AppDelegate> m_delegate;
    QAction *m_feedbackAction = nullptr;
    QAction *m_devicesAction = nullptr;
};
