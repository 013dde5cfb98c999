#pragma once

// The cameras, microphones and speakers, kept up to date by a device monitor.
// Threads: made and destroyed by the engine's owner; start() and stop() on the engine thread, where changes
// and the readiness are reported. The monitor starts on a thread of its own, since a sound server that does
// not answer holds its start up for as long as it does not. devices(), contains() and elementDescription()
// may be called from any thread; the list is guarded by a mutex.

#include "RtcEngineKit.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

class EngineThread;
typedef struct _GstDeviceMonitor GstDeviceMonitor;
typedef struct _GstDevice GstDevice;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;
typedef struct _GSource GSource;
typedef struct _GMainContext GMainContext;

class DeviceList
{
public:
    // The test devices, listed when asked for: a moving pattern and a tone.
    static constexpr const char *TestCameraId = "test-camera";
    static constexpr const char *TestMicrophoneId = "test-microphone";

    struct TestSources
    {
        bool listed = false;
        QString pattern = QStringLiteral("ball");
        double toneHz = 440.0;
    };

    // Lists only the test devices until started. changed() is called on the engine thread for each device
    // that comes or goes after the first listing, with an RtcDeviceState.
    DeviceList(TestSources testSources, std::function<void(const QString &id, int type, int state)> changed);
    ~DeviceList();
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;

    // Engine thread: starts the monitor; ready() runs there once, when the first listing is in or after
    // readyTimeoutMs, whichever comes first. Devices listed later are reported through changed().
    void start(EngineThread &thread, int readyTimeoutMs, std::function<void()> ready);
    // Engine thread: no change is reported any more; the monitor is stopped on its own thread.
    void stop();

    QList<RtcDeviceInfo> devices(int type) const;
    bool contains(int type, const QString &id) const;
    // A launch description of the element for the device (the default device for an empty or unknown id);
    // the preferred device of that type when id is empty.
    QString elementDescription(int type, const QString &id) const;

    // The sound server's buffer for a microphone or a speaker, and the part of it moved at a time.
    struct SoundBuffer
    {
        int bufferUs = 0;
        int latencyUs = 0;
    };
    static SoundBuffer microphoneBuffer();
    static SoundBuffer speakerBuffer();
    // Launch descriptions of a microphone and a speaker of the sound server by node name; its default device
    // for an empty one.
    static QString microphoneElement(const QString &device);
    static QString speakerElement(const QString &device);

    struct Entry
    {
        int type = -1;
        QString id;
        QString name; // as the system names it; made unique when listed
        QString element;
    };

private:
    struct Monitor;

    static int busMessage(GstBus *bus, GstMessage *message, void *self);
    // Engine thread.
    void listed(const QList<Entry> &entries);
    void add(const Entry &entry, bool report);
    void remove(const Entry &entry);
    void reportReady();
    static Entry describe(GstDevice *device);

    TestSources m_test;
    std::function<void(const QString &, int, int)> m_changed;
    mutable std::mutex m_mutex;
    QList<Entry> m_entries;

    // Engine thread.
    std::shared_ptr<Monitor> m_monitor;
    std::function<void()> m_ready;
    GMainContext *m_context = nullptr;
    GSource *m_readyTimer = nullptr;
    GSource *m_busWatch = nullptr;
    bool m_listed = false;
    bool m_readyReported = false;
};
