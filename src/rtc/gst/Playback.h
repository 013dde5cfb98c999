#pragma once

// Engine thread. The one way to the speaker: every received participant's audio is mixed here and played
// from one pipeline, and an echo probe just before the speaker keeps what is played for the echo canceller
// in the sending pipeline. With each participant on its own speaker the canceller could hear only one of
// them, and what the others said would go back to them from our microphone.

#include <QString>
#include <map>

typedef struct _GstElement GstElement;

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

private:
    GstElement *m_pipeline = nullptr;
    GstElement *m_mixer = nullptr;
    GstElement *m_probe = nullptr;
    QString m_probeName;
    std::map<quint64, GstElement *> m_inputs; // the pipeline holds them
};
