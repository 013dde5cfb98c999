#pragma once

// Owner: none for the three reads and writes, which keep no state and may be called on any thread (each one
// opens its own short connection to the sound server). SystemVolumeConnection lives on the GUI thread; its
// connection runs on the sound library's own thread, which only reads the volume and then hops to the GUI
// thread with a queued call. Nothing else crosses threads.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

// The system's output volume: the default sink of the sound server (PulseAudio, or PipeWire through its pulse
// server), 0 to 1, with its mute. Every wait for the server is bounded to 500 ms; a time-out is a failure.
namespace SystemVolume {
// The default sink's name; empty when there is none or the server does not answer.
QString getDefaultOutputDeviceID();
// The default sink's volume, 0 to 1: its loudest channel's level; a sink above 100 % reads 1.0; 0 when it cannot
// be read. Mute is not read.
float getSystemVolume();
// Mutes the sink for 0 and leaves its level; otherwise unmutes it and sets the level (clamped to 0..1), scaling
// every channel by the same factor so that the balance stays. False when there is no sink or the server refuses
// or does not answer.
bool setSystemVolume(float volume);
} // namespace SystemVolume

// One kept connection to the sound server for a volume control: it reads and sets the default sink's volume and
// follows the volume of the sink that was the default when listening started, calling back on the GUI thread with
// each new level (a change of the mute alone leaves the level as it was and calls nothing). A control that moves
// a dozen times a second thus never opens a connection per step. Listening ends, and its sink's subscription with
// it, when stop() is called or the object is destroyed; a change that was already on its way then is dropped.
// A connection the server has dropped is opened again at the next call.
class SystemVolumeConnection : public QObject
{
    Q_OBJECT
public:
    explicit SystemVolumeConnection(QObject *parent = nullptr);
    ~SystemVolumeConnection() override;

    // As SystemVolume::getSystemVolume and SystemVolume::setSystemVolume, over this connection.
    float volume();
    bool setVolume(float volume);

    // Answers whether the server took the subscription (no sink or no server: false, and nothing follows).
    bool start(std::function<void(double volume)> changed);
    void stop();
    bool isListening() const;
    // The sink it follows; empty while not listening.
    QString sinkName() const;

    struct Session;

private:
    Session *session();

    std::shared_ptr<Session> m_session;
};
