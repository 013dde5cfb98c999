#include "ToastUtils.h"

#include "ToastView.h"
#include "WrappedText.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMainWindow>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <cmath>

namespace {

constexpr double kEdgeDistance = 5.0;
constexpr double kMessageBox = 400.0;
constexpr int kMessageFontSize = 16;

struct ToastState
{
    QList<QPointer<ToastView>> toasts;
    QPointer<QWidget> hostWindow;
    int fadeDelayMs = 4000;
    int fadeDurationMs = 1000;
};

ToastState &state()
{
    static ToastState toastState;
    return toastState;
}

bool onGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The application's windows in the order they were made; pop-ups, tool windows and the like are no hosts.
QList<QWidget *> applicationWindows()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    QList<QWidget *> windows;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        for (QWidget *widget : widgets) {
            const Qt::WindowType type = widget->windowType();
            if (widget->windowHandle() == window && (type == Qt::Window || type == Qt::Dialog))
                windows.append(widget);
        }
    }
    return windows;
}

} // namespace

ToastUtils &ToastUtils::shared()
{
    static ToastUtils instance;
    return instance;
}

void ToastUtils::showToast(const QString &message, bool atTop)
{
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [message, atTop] { showToast(message, atTop); }, Qt::QueuedConnection);
        return;
    }
    ToastState &toastState = state();
    ToastView *label = getNewToastView();
    label->setFont(messageFont());
    // Measured with the font the toast draws with, whatever it took from its window.
    const QRectF frame = frameForMessage(label->font(), message, atTop);
    label->setText(message);
    label->setGeometry(frame.toAlignedRect());
    label->scheduleFade(toastState.fadeDelayMs, [](ToastView *toast) {
        shared().setOpacityAnimationForToastLabel(toast, state().fadeDurationMs / 1000.0);
    });
    if (label->parentWidget()) {
        label->show();
        label->raise();
    }

    // Only the newest toast is visible; the earlier ones stay listed until their own fades end.
    for (const QPointer<ToastView> &earlier : std::as_const(toastState.toasts)) {
        if (earlier)
            earlier->hide();
    }
    toastState.toasts.append(label);
}

void ToastUtils::removeAllToasts()
{
    if (!onGuiThread()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { removeAllToasts(); }, Qt::QueuedConnection);
        return;
    }
    // Deleting a toast also deletes its pending fade, so nothing of it runs later.
    QList<QPointer<ToastView>> &toasts = state().toasts;
    for (auto it = toasts.rbegin(); it != toasts.rend(); ++it)
        delete it->data();
    toasts.clear();
}

ToastView *ToastUtils::getNewToastView()
{
    return new ToastView(getHostWindow());
}

QFont ToastUtils::messageFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(kMessageFontSize);
    return font;
}

QRectF ToastUtils::contentArea(const QWidget *host)
{
    if (!host)
        return QRectF();
    // Below the menu bar and above the status bar: the toast must not cover the window's own controls.
    if (const auto *window = qobject_cast<const QMainWindow *>(host); window && window->centralWidget())
        return QRectF(window->centralWidget()->geometry());
    return QRectF(host->rect());
}

QRectF ToastUtils::getToastViewFrameWithMessage(const QString &message, bool atTop)
{
    return frameForMessage(messageFont(), message, atTop);
}

QRectF ToastUtils::frameForMessage(const QFont &font, const QString &message, bool atTop)
{
    const QRectF content = contentArea(getHostWindow());
    // Within the message box, and never wider than the content area.
    double maxWidth = kMessageBox;
    if (!content.isEmpty())
        maxWidth = qMax(1.0, qMin(maxWidth, content.width() - 2 * kEdgeDistance));
    const QSizeF measured = WrappedText::measure(font, message, maxWidth);
    const double width = measured.width();
    const double height = measured.height();
    const double x = content.left() + std::round((content.width() - width) * 0.5);
    const double y = atTop ? content.top() + kEdgeDistance : content.bottom() - height - kEdgeDistance;
    return QRectF(x, y, width, height);
}

QWidget *ToastUtils::getHostWindow()
{
    QPointer<QWidget> &host = state().hostWindow;
    for (QWidget *window : applicationWindows()) {
        if (!host || window->frameGeometry().height() > host->frameGeometry().height())
            host = window;
    }
    return host;
}

QList<ToastView *> ToastUtils::toasts()
{
    QList<ToastView *> list;
    for (const QPointer<ToastView> &toast : std::as_const(state().toasts)) {
        if (toast)
            list.append(toast);
    }
    return list;
}

void ToastUtils::setFadeTimings(int delayMs, int durationMs)
{
    state().fadeDelayMs = delayMs;
    state().fadeDurationMs = durationMs;
}

void ToastUtils::setOpacityAnimationForToastLabel(ToastView *label, double durationSeconds)
{
    label->fadeOut(qRound(durationSeconds * 1000.0),
                   [this](ToastView *toast) { animationDidStop(toast, /*finished=*/true); });
}

void ToastUtils::animationDidStop(ToastView *label, bool)
{
    QList<QPointer<ToastView>> &toasts = state().toasts;
    toasts.removeIf([label](const QPointer<ToastView> &toast) { return toast == label || !toast; });
    // Called from the toast's own animation, so it goes once that call has returned.
    label->hide();
    label->deleteLater();
}
