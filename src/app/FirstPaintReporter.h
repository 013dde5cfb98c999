#pragma once

#include <QObject>

class QWidget;

// For the start-up benchmark: with VALDRIN_REPORT_FIRST_PAINT=1 the program prints "first-paint-ms N" (time
// from process start to the main window's first paint), "peak-rss-kb N" and "libraries N" (the shared
// libraries loaded by then), then "input-ready-ms N" once a text field of the window takes input, and exits.
class FirstPaintReporter : public QObject
{
    Q_OBJECT
public:
    // Watches the window when the environment asks for it; does nothing otherwise.
    static void installIfRequested(QWidget *window);

    // Milliseconds since the process started (from the kernel's start time where there is one).
    static qint64 millisecondsSinceProcessStart();
    static qint64 peakResidentKilobytes();

    // Shared libraries mapped into the process now.
    static int loadedLibraries();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FirstPaintReporter(QWidget *window);
    void watchForInput();
    bool takesInput() const;

    QWidget *m_window = nullptr;
    bool m_painted = false;
    bool m_inputReported = false;
};
