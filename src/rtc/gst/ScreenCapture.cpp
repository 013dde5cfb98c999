/*
 * Builds screen-share settings from call arguments, keeps the chosen rectangle inside the captured
 * area, and turns the result into a ximagesrc launch description. clipScreenShareTo works on the
 * size that screenCaptureAreaSize asks of the X server over an xcb connection of its own.
 * screenCaptureUnavailableReason reads the environment only.
 */
#include "ScreenCapture.h"

#include <QStringList>
#include <QtGlobal>

#include <cstdlib>
#include <xcb/xcb.h>

ScreenShare ScreenShare::fromCall(quintptr windowId, int captureFreq, int bitRate, QRect rect)
{
    ScreenShare share;
    share.windowId = windowId;
    // A rate of 0 or below becomes 15; a bit rate of 0 or below becomes 1500.
    share.framesPerSecond = captureFreq > 0 ? captureFreq : DefaultFramesPerSecond;
    share.bitrateKbps = bitRate > 0 ? bitRate : DefaultBitrateKbps;
    // An invalid rectangle is stored as a null QRect, which every later isValid check reads as
    // "the whole area".
    share.rect = rect.isValid() ? rect : QRect();
    return share;
}

bool clipScreenShareTo(ScreenShare &share, QSize area)
{
    if (!share.rect.isValid())
        return true;
    // A rectangle at 1800,0 sized 300x200 on a 1920x1080 screen becomes 120x200; one wholly
    // outside becomes empty and the call returns false.
    share.rect = share.rect.intersected(QRect(QPoint(0, 0), area));
    return !share.rect.isEmpty();
}

QSize screenCaptureAreaSize(quintptr windowId)
{
    // Asked over a connection of our own: a window that is gone comes back as this request's error, where the
    // capture's own check raises an X error, which the default handler answers by ending the process.
    int screenNumber = 0;
    // screenNumber receives the default screen named by DISPLAY.
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    QSize size;
    if (!xcb_connection_has_error(connection)) {
        xcb_window_t window = xcb_window_t(windowId);
        if (windowId == 0) {
            xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
            // Steps the roots iterator to that default screen so its root window is measured.
            for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
                xcb_screen_next(&screens);
            window = screens.rem > 0 ? screens.data->root : XCB_NONE;
        }
        if (window != XCB_NONE) {
            xcb_generic_error_t *error = nullptr;
            xcb_get_geometry_reply_t *geometry =
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), &error);
            if (geometry)
                size = QSize(geometry->width, geometry->height);
            // free accepts null, so both are released whether or not the reply came back.
            free(geometry);
            free(error);
        }
    }
    // The connection is disconnected even when it failed to open, which xcb expects for every
    // connection it returns.
    xcb_disconnect(connection);
    return size;
}

QString screenSourceDescription(const ScreenShare &share)
{
    QStringList source{QStringLiteral("ximagesrc use-damage=false show-pointer=true")};
    if (share.windowId != 0)
        source << QStringLiteral("xid=%1").arg(quint64(share.windowId));
    // With QRect's inclusive right and bottom, 100,50 sized 640x480 gives endx=739 endy=529.
    if (share.rect.isValid()) {
        // The end coordinates are inclusive.
        source << QStringLiteral("startx=%1 starty=%2 endx=%3 endy=%4")
                      .arg(qMax(0, share.rect.left()))
                      .arg(qMax(0, share.rect.top()))
                      .arg(qMax(0, share.rect.right()))
                      .arg(qMax(0, share.rect.bottom()));
    }
    // videorate makes the rate fixed; the rate is never below 1 frame per second.
    return source.join(u' ') + QStringLiteral(" ! videorate ! video/x-raw,framerate=%1/1 ! videoconvert")
                                   .arg(qMax(1, share.framesPerSecond));
}

QString screenCaptureUnavailableReason()
{
    // A session is taken as Wayland when it says so, or when only a Wayland display is set.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
        (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
        return QStringLiteral("a Wayland session does not let X11 capture the screen");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("there is no X11 display to capture");
    return {};
}
