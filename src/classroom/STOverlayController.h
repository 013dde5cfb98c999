#pragma once

// Owner: the GUI thread.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSizeF>
#include <QString>

class QWidget;
class STOverlayWindow;

// Lays a message box over any view in a window of its own and keeps it there while the view moves or changes
// size. On platforms that cannot place windows (offscreen, Wayland) the box is a child overlay inside the view's
// window instead. A begin ends any overlay already held; closing the view's window ends the overlay.
class STOverlayController : public QObject
{
    Q_OBJECT
public:
    explicit STOverlayController(QObject *parent = nullptr);
    ~STOverlayController() override;

    // Covers view; the box stays unsized (nothing shows) until one of the forms below sizes it.
    void beginOverlayToView(QWidget *view, const QString &label, double radius);
    // The box fills the overlay less offset on every side.
    void beginOverlayToView(QWidget *view, const QString &label, double radius, double offset);
    // The box has the given size, centred.
    void beginOverlayToView(QWidget *view, const QString &label, double radius, QSizeF size);
    // Closes the overlay; harmless when none is held.
    void endOverlay();

    bool isOverlay() const { return !m_overlayWindow.isNull(); }
    STOverlayWindow *overlayWindow() const { return m_overlayWindow; }

    // Whether this platform lets a program place its own windows (X11, Windows, macOS).
    static bool canPlaceWindows();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Where the overlay goes: on screen for a window of its own, in the target's window for a child overlay.
    QRect overlayRect() const;
    void stopWatching();

    QPointer<STOverlayWindow> m_overlayWindow;
    QPointer<QWidget> m_targetView;
    QList<QPointer<QWidget>> m_watched;
    bool m_targetWindowClosing = false;
};
