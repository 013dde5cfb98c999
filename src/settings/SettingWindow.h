#pragma once

// Owner: the GUI thread.

#include <QDialog>

class SettingView;
class SharedState;

// The application-modal settings window: a dialog around the settings panel, of one size, with its own title and
// a close button and no other window controls (minimised by a window manager that offers it all the same, it
// comes back at once). Its modal loop holds the timer gate, so the class view's default-mode timers (control bar
// hiding, the overlay, both clocks) wait while it is open and catch up once it has closed. The confirm button, the
// close control and Esc all close it and end the loop.
class SettingWindow : public QDialog
{
    Q_OBJECT
public:
    SettingWindow(SharedState *state, const QRect &frame, QWidget *parent = nullptr);
    ~SettingWindow() override;

    SettingView *settingView() const { return m_view; }

    // Shows the window and runs its modal loop; returns once the window has closed.
    void showModelWindow();

    // Opens a window of 420 x 400 centred on the main window's frame and returns when it has closed.
    static void openCentredOn(QWidget *mainWindow, SharedState *state);
    // The frame a settings window takes over a main window's frame.
    static QRect frameCentredOn(const QRect &mainFrame);

protected:
    void changeEvent(QEvent *event) override;

private:
    SettingView *m_view = nullptr;
};
