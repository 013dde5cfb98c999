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

// What we send of the microphone: Opus at 48 kHz, and the voice processing before it.
struct AudioFormat
{
    int channels = 1;
    int bitrateKbps = 64;
    bool inbandFec = false;
    bool music = false; // an instrument, not a voice: the encoder does not tune for speech
    // Voice processing, only for speech: echo cancellation, noise suppression, automatic gain and the low cut.
    // An instrument keeps its dynamics, held notes and low strings; and the canceller takes a note the partner
    // plays in unison with the far end for its echo and removes it (by about 30 dB, measured), so a music
    // lesson is played over headphones instead.
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool gainControl = true;
    bool highPassFilter = true;

    bool operator==(const AudioFormat &) const = default;
};

// The format of an audio profile number: 0 default and 1 speech (mono, 64 and 32 kbit/s, speech
// processing), 2 music (mono 64 kbit/s), 3 music stereo (80 kbit/s), 4 music high quality (stereo 128 kbit/s)
// and 5 music high quality stereo (192 kbit/s); the music profiles send in-band FEC and keep all voice
// processing off. Unknown numbers are the default. The scenario changes nothing: every
// lesson's scenario is a lesson.
AudioFormat audioFormatForProfile(int profile, int scenario = 0);

// Device names as listed: the second and later devices with the same name get " (2)", " (3)", ... in the
// order they appear, so a user can tell two identical cameras apart.
QStringList uniqueDeviceNames(const QStringList &names);
