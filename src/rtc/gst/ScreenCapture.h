#pragma once

// Screen sharing's source: the X11 screen, one window of it or a rectangle, captured in place of the camera
// on the same video track. Pure except where said.

#include <QRect>
#include <QSize>
#include <QString>
#include <QtGlobal>

struct ScreenShare
{
    quintptr windowId = 0; // 0: the whole screen
    int framesPerSecond = 15;
    int bitrateKbps = 0; // 0: DefaultBitrateKbps
    QRect rect;          // empty: all of the screen or window

    static constexpr int DefaultFramesPerSecond = 15;
    static constexpr int DefaultBitrateKbps = 1500;

    // From the engine call's arguments; a rate or bit rate of 0 or below takes the default.
    static ScreenShare fromCall(quintptr windowId, int captureFreq, int bitRate, QRect rect);
};

// Keeps the share's rectangle inside the captured screen or window of the given size. The capture would take
// the whole screen instead of a rectangle reaching past its edge, showing more than the user chose; false when
// nothing of the rectangle is left to share. A share without a rectangle is left as it is.
bool clipScreenShareTo(ScreenShare &share, QSize area);

// The size of the screen, or of the window when windowId is not 0; empty when the display cannot be opened
// or the window does not exist (any more). Opens the display.
QSize screenCaptureAreaSize(quintptr windowId);

// The launch description of the capturing source, which gives raw video at the share's rate and at the
// shared area's own size.
QString screenSourceDescription(const ScreenShare &share);

// Why the screen cannot be captured in this session, for the log; empty when it can be tried. Capture reads
// an X11 display: a Wayland session shows only its X11 windows to it, so there it is refused, as it is
// without any display. Reads the environment.
QString screenCaptureUnavailableReason();
