#pragma once

// Engine thread. The one pipeline that meets the sound devices: every received participant's audio is
// mixed here and played from one speaker, and the microphone is recorded here too, its echo cancelled
// against an echo probe just before the speaker. Speaker and microphone in one pipeline on one clock is what
// lets the canceller line up what it hears with what was played; with each participant on its own speaker it
// could hear only one of them, and what the others said would go back to them from our microphone.
//
// Starting, stopping and changing the devices waits on the sound server: that happens on a thread of its own,
// and the engine thread waits for it only so long (a server that stopped answering would hold it for good).
//
// The pipeline runs on the system clock, not a device's: a device that is changed or unplugged takes its clock
// with it, and the sending pipeline, which shares that clock, would stop with it.

#include "MediaFormats.h"

#include <QJsonObject>
#include <QString>
#include <map>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstBuffer GstBuffer;
class SoundServerCalls;

class Playback
{
public:
    explicit Playback(const QString &speakerDescription);
    ~Playback();
    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;

    bool isBuilt() const { return m_pipeline && m_mixer && m_probe; }
    bool play();
    void stop();

    // The name the echo canceller finds the probe by; unique in the process.
    const QString &echoProbeName() const { return m_probeName; }

    // A source for one participant's audio (mono 48 kHz F32 samples, any timestamps: they are stamped on
    // arrival), mixed from now on; a second call for the same uid replaces the first. The returned
    // reference is the caller's.
    GstElement *addInput(quint64 uid);
    void removeInput(quint64 uid);

    void replaceSpeaker(const QString &speakerDescription);

    // Starts recording the microphone with the format's voice processing; its samples (S16 48 kHz, the
    // format's channels) come out of the returned source, timed for the pipeline the caller puts it in (which
    // must run on the system clock too). Null when the recording cannot be built; a microphone that cannot
    // start is logged and can be replaced. The returned reference is the caller's.
    GstElement *startCapture(const QString &microphoneDescription, const AudioFormat &format);
    // Another microphone in place of the current one; the current one stays when the new one cannot start.
    bool replaceMicrophone(const QString &microphoneDescription);
    // The voice processing as it runs: "echoCancellation", "noiseSuppression", "gainControl",
    // "highPassFilter".
    QJsonObject voiceProcessing() const;

private:
    static void deliverCaptured(GstElement *output, GstElement *pipeline, GstBuffer *buffer);
    static void swapSpeaker(GstElement *pipeline, GstElement *probe, const QString &speakerDescription);
    static bool swapMicrophone(GstElement *pipeline, const QString &microphoneDescription);

    // Every state change of the sound devices goes there; the engine thread waits for each only so long.
    std::unique_ptr<SoundServerCalls> m_calls;
    GstElement *m_pipeline = nullptr;
    GstElement *m_mixer = nullptr;
    GstElement *m_probe = nullptr;
    GstElement *m_captureOutput = nullptr;
    QString m_probeName;
    std::map<quint64, GstElement *> m_inputs; // the pipeline holds them
};
