#pragma once

#include <QObject>

class QWidget;

// For the start-up benchmark: with VALDRIN_REPORT_FIRST_PAINT=1 the client prints "first-paint-ms N" (time
// from process start to the main window's first paint) and "peak-rss-kb N", then exits.
class FirstPaintReporter : public QObject
{
    Q_OBJECT
public:
    // Watches the window when the environment asks for it; does nothing otherwise.
    static void installIfRequested(QWidget *window);

    // Milliseconds since the process started (from the kernel's start time where there is one).
    static qint64 millisecondsSinceProcessStart();
    static qint64 peakResidentKilobytes();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FirstPaintReporter(QObject *parent);
    bool m_reported = false;
};
