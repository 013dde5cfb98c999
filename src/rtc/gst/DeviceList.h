#pragma once

// The cameras, microphones and speakers, kept up to date by a device monitor on the engine thread.
// devices() and sourceDescription() may be called from any thread; the list is guarded by a mutex.

#include "RtcEngineKit.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <mutex>

class EngineThread;
typedef struct _GstDeviceMonitor GstDeviceMonitor;
typedef struct _GstDevice GstDevice;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;
typedef struct _GSource GSource;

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

    // Engine thread: starts the monitor; changed() is called there for each device that comes or goes
    // after the start, with an RtcDeviceState.
    DeviceList(EngineThread &thread, TestSources testSources,
               std::function<void(const QString &id, int type, int state)> changed);
    ~DeviceList(); // engine thread

    QList<RtcDeviceInfo> devices(int type) const;
    bool contains(int type, const QString &id) const;
    // A launch description of the element for the device (the default device for an empty or unknown id);
    // the preferred device of that type when id is empty.
    QString elementDescription(int type, const QString &id) const;

private:
    struct Entry
    {
        int type = -1;
        QString id;
        QString name; // as the system names it; made unique when listed
        QString element;
    };

    static int busMessage(GstBus *bus, GstMessage *message, void *self);
    void add(GstDevice *device, bool report);
    void remove(GstDevice *device);
    static Entry describe(GstDevice *device);

    TestSources m_test;
    std::function<void(const QString &, int, int)> m_changed;
    GstDeviceMonitor *m_monitor = nullptr;
    GSource *m_busWatch = nullptr;
    mutable std::mutex m_mutex;
    QList<Entry> m_entries;
};
