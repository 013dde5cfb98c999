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

    // The window's size inside an available screen area with a frame of the given margins: the default size shrunk,
    // keeping its aspect, until window and frame fit; never larger than the default nor smaller than the minimum.
    static QSize fittedSize(const QSize &available, const QMargins &frame);
    // Resizes the window to fittedSize() and centres it with its frame in the area.
    void fitInside(const QRect &available, const QMargins &frame);
    // At start: fits the window inside its screen's available area (taskbars and panels left out). A frame the
    // window manager has not reported yet is estimated, and the window is fitted again once it is shown.
    void fitToScreen();

    QAction *feedbackAction() const { return m_feedbackAction; }
    QAction *devicesAction() const { return m_devicesAction; }

signals:
    // The menu asks for the device-selection sheet.
    void devicesRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<ContentController> m_contentController;
    QPointer<AppDelegate> m_delegate;
    QAction *m_feedbackAction = nullptr;
    QAction *m_devicesAction = nullptr;
    bool m_fittedOnShow = false;
};
