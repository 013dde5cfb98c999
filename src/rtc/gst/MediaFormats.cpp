/*
 * Maps profile numbers to the video and audio formats we send, and makes listed device names
 * distinct; all three functions are pure.
 */
#include "MediaFormats.h"

#include <QHash>
#include <iterator>

VideoFormat videoFormatForProfile(int profile, bool swapWidthAndHeight)
{
    VideoFormat format;
    // Integer division picks the tens: 45 gives 4 and 640x360 at 800 kbit/s. 0 to 9 and negative
    // numbers keep the defaults, while 95 reaches default and, being at least 70, gets 1280x720 at
    // 1800 kbit/s.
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

AudioFormat audioFormatForProfile(int profile, int)
{
    struct Row
    {
        int channels;
        int bitrateKbps;
        bool music;
    };
    static constexpr Row rows[] = {{1, 64, false}, {1, 32, false}, {1, 64, true},
                                   {2, 80, true},  {2, 128, true}, {2, 192, true}};
    // Profiles out of range use row 0, and the second argument is ignored.
    const Row row = profile >= 0 && profile < int(std::size(rows)) ? rows[profile] : rows[0];
    AudioFormat format;
    format.channels = row.channels;
    format.bitrateKbps = row.bitrateKbps;
    format.music = row.music;
    format.inbandFec = true; // it costs nothing until loss is measured
    // Voice processing is on exactly for the rows that are not music, rows 0 and 1.
    format.echoCancellation = !row.music;
    format.noiseSuppression = !row.music;
    format.gainControl = !row.music;
    format.highPassFilter = !row.music;
    return format;
}

QStringList uniqueDeviceNames(const QStringList &names)
{
    QHash<QString, int> seen;
    QStringList unique;
    unique.reserve(names.size());
    for (const QString &name : names) {
        // count numbers each name's occurrences: Cam, Cam, Mic, Cam gives Cam, Cam (2), Mic, Cam
        // (3).
        const int count = ++seen[name];
        unique.append(count == 1 ? name : QStringLiteral("%1 (%2)").arg(name).arg(count));
    }
    return unique;
}
