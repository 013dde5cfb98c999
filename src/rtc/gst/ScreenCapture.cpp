#include "ScreenCapture.h"

#include <QStringList>
#include <QtGlobal>

ScreenShare ScreenShare::fromCall(quintptr windowId, int captureFreq, int bitRate, QRect rect)
{
    ScreenShare share;
    share.windowId = windowId;
    share.framesPerSecond = captureFreq > 0 ? captureFreq : DefaultFramesPerSecond;
    share.bitrateKbps = bitRate > 0 ? bitRate : DefaultBitrateKbps;
    share.rect = rect.isValid() ? rect : QRect();
    return share;
}

QString screenSourceDescription(const ScreenShare &share)
{
    QStringList source{QStringLiteral("ximagesrc use-damage=false show-pointer=true")};
    if (share.windowId != 0)
        source << QStringLiteral("xid=%1").arg(quint64(share.windowId));
    if (share.rect.isValid()) {
        // The end coordinates are inclusive.
        source << QStringLiteral("startx=%1 starty=%2 endx=%3 endy=%4")
                      .arg(qMax(0, share.rect.left()))
                      .arg(qMax(0, share.rect.top()))
                      .arg(qMax(0, share.rect.right()))
                      .arg(qMax(0, share.rect.bottom()));
    }
    return source.join(u' ') + QStringLiteral(" ! videorate ! video/x-raw,framerate=%1/1 ! videoconvert")
                                   .arg(qMax(1, share.framesPerSecond));
}

QString screenCaptureUnavailableReason()
{
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
        (qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
        return QStringLiteral("a Wayland session does not let X11 capture the screen");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("there is no X11 display to capture");
    return {};
}
