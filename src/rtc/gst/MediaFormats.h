#pragma once

// Pure choices about the media we send and the devices we list.

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

struct VideoFormat
{
    QSize size{640, 360};
    int framesPerSecond = 30;
    int bitrateKbps = 800;

    bool operator==(const VideoFormat &) const = default;
};

// The format of a video profile number: the tens give the resolution (2x: 320x180, 3x: 320x240, 4x and 5x:
// 640x360, 6x: 640x480, 7x and above: 1280x720), 0 or an unknown number the default 640x360; always 30 fps.
// swapWidthAndHeight turns it upright.
VideoFormat videoFormatForProfile(int profile, bool swapWidthAndHeight = false);

// Device names as listed: the second and later devices with the same name get " (2)", " (3)", ... in the
// order they appear, so a user can tell two identical cameras apart.
QStringList uniqueDeviceNames(const QStringList &names);
