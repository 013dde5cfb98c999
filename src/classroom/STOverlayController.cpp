/*
 * Lays an STOverlayWindow over a target widget and keeps it matched to that widget by watching
 * Move and Resize on the widget and on each ancestor up to its window. Every begin first ends any
 * overlay already held, then makes the window, sets its label and radius, and installs the
 * filters; the sized forms then give the box a placement rule. endOverlay removes every filter,
 * drops the destroyed connection and hides the window, then schedules its deletion. It runs from
 * the destructor, when the view is destroyed, and when the target window hides right after a Close
 * it received.
 */
#include "STOverlayController.h"

#include "STOverlayView.h"
#include "STOverlayWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

STOverlayController::STOverlayController(QObject *parent) : QObject(parent) {}

STOverlayController::~STOverlayController()
{
    // The overlay window is parented to the target window, not to the controller, so without this
    // it would outlive the controller.
    endOverlay();
}

bool STOverlayController::canPlaceWindows()
{
    const QString platform = QGuiApplication::platformName();
    // Any other platform name, such as "wayland" or "offscreen", gives false and so a child
    // overlay.
    return platform == QLatin1String("xcb") || platform == QLatin1String("windows") ||
           platform == QLatin1String("cocoa");
}

void STOverlayController::beginOverlayToView(QWidget *view, const QString &label, double radius)
{
    // Ending first means a second begin never leaves an earlier window or filters behind.
    endOverlay();
    if (!view)
        return;
    m_targetView = view;
    QWidget *targetWindow = view->window();
    const auto kind = canPlaceWindows() ? STOverlayWindow::Kind::ToolWindow : STOverlayWindow::Kind::ChildOverlay;
    m_overlayWindow = new STOverlayWindow(QRect(), targetWindow, kind);
    // The geometry is set only after m_overlayWindow is assigned, because overlayRect reads the
    // window's kind and returns an empty rect while it is null.
    m_overlayWindow->setGeometry(overlayRect());
    m_overlayWindow->overlayView()->setLabel(label);
    m_overlayWindow->overlayView()->setBezelRadius(radius);

    // A view moves on screen when it or any of its ancestors moves, up to and including its window.
    for (QWidget *widget = view; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
        // Each watched widget is also listed, so stopWatching can remove exactly these filters
        // later.
        widget->installEventFilter(this);
        m_watched.append(widget);
    }
    connect(view, &QObject::destroyed, this, &STOverlayController::endOverlay);

    m_overlayWindow->show();
    m_overlayWindow->raise();
}

void STOverlayController::beginOverlayToView(QWidget *view, const QString &label, double radius, double offset)
{
    // The delegated begin makes no window for a null view, hence the check.
    beginOverlayToView(view, label, radius);
    if (m_overlayWindow)
        m_overlayWindow->pinOverlayViewWithOffset(offset);
}

void STOverlayController::beginOverlayToView(QWidget *view, const QString &label, double radius, QSizeF size)
{
    beginOverlayToView(view, label, radius);
    if (m_overlayWindow)
        m_overlayWindow->setOverlayViewSize(size);
}

void STOverlayController::endOverlay()
{
    stopWatching();
    // m_targetView is a QPointer, so it is already null if the view was destroyed, and there is
    // nothing left to disconnect.
    if (m_targetView)
        disconnect(m_targetView, &QObject::destroyed, this, &STOverlayController::endOverlay);
    m_targetView = nullptr;
    m_targetWindowClosing = false;
    // The member is cleared before the hide, so anything run during the hide already sees no
    // overlay.
    if (STOverlayWindow *window = m_overlayWindow) {
        m_overlayWindow = nullptr;
        // Deleted later: an end may come from inside the target window's own close.
        window->hide();
        window->deleteLater();
    }
}

void STOverlayController::stopWatching()
{
    // Widgets destroyed since they were watched read as null and are skipped.
    for (const QPointer<QWidget> &widget : std::as_const(m_watched)) {
        if (widget)
            widget->removeEventFilter(this);
    }
    m_watched.clear();
}

QRect STOverlayController::overlayRect() const
{
    QWidget *view = m_targetView;
    if (!view || !m_overlayWindow)
        return QRect();
    if (m_overlayWindow->kind() == STOverlayWindow::Kind::ToolWindow)
        return QRect(view->mapToGlobal(QPoint(0, 0)), view->size());
    QWidget *targetWindow = view->window();
    // A child overlay lives in the target window's coordinates, where the window itself is at the
    // origin.
    return QRect(view == targetWindow ? QPoint(0, 0) : view->mapTo(targetWindow, QPoint(0, 0)), view->size());
}

bool STOverlayController::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_overlayWindow || !m_targetView)
        return false;
    const bool isTargetWindow = watched == m_targetView->window();
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        // A move of any ancestor shifts the view, so the rect is always recomputed from the target
        // view, whichever widget sent the event.
        m_overlayWindow->setGeometry(overlayRect());
        break;
    case QEvent::Close:
        // The window may still refuse to close; it has closed once it hides right after.
        if (isTargetWindow) {
            m_targetWindowClosing = true;
            // The zero-delay timer clears the flag on the next pass of the event loop, so only a
            // Hide that arrives in the same pass as the Close ends the overlay.
            QTimer::singleShot(0, this, [this] { m_targetWindowClosing = false; });
        }
        break;
    case QEvent::Hide:
        if (isTargetWindow && m_targetWindowClosing)
            endOverlay();
        break;
    default:
        break;
    }
    // The filter only observes: it never consumes an event.
    return false;
}
