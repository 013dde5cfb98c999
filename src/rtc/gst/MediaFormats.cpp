#include "MediaFormats.h"

#include <QHash>

VideoFormat videoFormatForProfile(int profile, bool swapWidthAndHeight)
{
    VideoFormat format;
    switch (profile / 10) {
    case 2:
        format.size = {320, 180};
        format.bitrateKbps = 300;
        break;
    case 3:
        format.size = {320, 240};
        format.bitrateKbps = 400;
        break;
    case 4:
    case 5:
        format.size = {640, 360};
        format.bitrateKbps = 800;
        break;
    case 6:
        format.size = {640, 480};
        format.bitrateKbps = 1000;
        break;
    default:
        if (profile >= 70) {
            format.size = {1280, 720};
            format.bitrateKbps = 1800;
        }
        break;
    }
    if (swapWidthAndHeight)
        format.size.transpose();
    return format;
}

QStringList uniqueDeviceNames(const QStringList &names)
{
    QHash<QString, int> seen;
    QStringList unique;
    unique.reserve(names.size());
    for (const QString &name : names) {
        const int count = ++seen[name];
        unique.append(count == 1 ? name : QStringLiteral("%1 (%2)").arg(name).arg(count));
    }
    return unique;
}
