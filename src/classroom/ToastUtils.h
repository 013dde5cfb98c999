#pragma once

// Owner: the GUI thread. showToast and removeAllToasts may be called from any thread; they hand themselves
// to the GUI thread and return at once.

#include <QFont>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

class QWidget;
class ToastView;

// Short messages near the top or bottom edge of the application's tallest window. Each toast starts to fade
// 4.0 s after it is shown, fades over 1.0 s and is then removed; only the newest toast is visible.
class ToastUtils : public QObject
{
    Q_OBJECT
public:
    static void showToast(const QString &message, bool atTop);
    static void removeAllToasts();

    // A new toast on the host window, not yet placed.
    static ToastView *getNewToastView();
    // The toast's frame in the host window's coordinates (y grows downward): the message measured in
    // messageFont() (at most 400 wide, and never wider than the content area), centred across the window's
    // content area (below a menu bar, above a status bar), 5 from its top or bottom edge.
    static QRectF getToastViewFrameWithMessage(const QString &message, bool atTop);
    static QRectF frameForMessage(const QFont &font, const QString &message, bool atTop);
    // The font a toast draws its message with: the system font at 16 px.
    static QFont messageFont();
    // The part of the host window toasts are placed in.
    static QRectF contentArea(const QWidget *host);
    // The tallest window seen so far (the earlier one on equal heights), remembered across calls.
    static QWidget *getHostWindow();

    // The toasts shown and not yet removed, oldest first.
    static QList<ToastView *> toasts();

    // Test seam: the delay before a toast fades and the fade's length (4000 and 1000 ms by default).
    static void setFadeTimings(int delayMs, int durationMs);

    void setOpacityAnimationForToastLabel(ToastView *label, double durationSeconds);
    // A fade that has run to its end removes its own toast.
    void animationDidStop(ToastView *label, bool finished);

private:
    ToastUtils() = default;
    static ToastUtils &shared();
};
