#include "DeviceList.h"

#include "EngineThread.h"
#include "Logging.h"
#include "MediaFormats.h"

#include <condition_variable>
#include <gst/gst.h>
#include <thread>

namespace {
QString propertyText(GstStructure *properties, const char *name)
{
    const gchar *value = properties ? gst_structure_get_string(properties, name) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}
// Pulse devices are opened by their node name; the sound server's default device without one.
QString pulseElement(const char *factory, const QString &device, DeviceList::SoundBuffer buffer)
{
    QString description = QString::fromLatin1(factory);
    if (!device.isEmpty())
        description += QStringLiteral(" device=") + quoted(device);
    return description + QStringLiteral(" buffer-time=%1 latency-time=%2").arg(buffer.bufferUs).arg(buffer.latencyUs);
}
} // namespace

DeviceList::SoundBuffer DeviceList::microphoneBuffer()
{
    return {20000, 10000};
}

DeviceList::SoundBuffer DeviceList::speakerBuffer()
{
    // Latency against underflows: 30 ms ran dry whenever a loaded machine held the playing thread back 10-20 ms;
    // 60 ms halves the underflows for about 15 ms more playback latency, where 80 ms goes past 120 ms in all.
    return {60000, 10000};
}

// The device monitor, shared by the list and the thread that starts it, lists its devices and at last stops
// it: a sound server that does not answer keeps only that thread waiting.
struct DeviceList::Monitor
{
    GstDeviceMonitor *monitor = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool finished = false;

    ~Monitor()
    {
        if (monitor)
            gst_object_unref(monitor);
    }
};

namespace {
// Any thread: runs work on the thread that iterates the context, later. Work handed to a context that no
// longer runs is freed with it, unrun.
void runOn(GMainContext *context, std::function<void()> work)
{
    using Work = std::function<void()>;
    GSource *source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) {
            (*static_cast<Work *>(data))();
            return gboolean(G_SOURCE_REMOVE);
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work *>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
}

constexpr int MonitorStopWaitMs = 500;
} // namespace

DeviceList::DeviceList(TestSources testSources, std::function<void(const QString &, int, int)> changed)
    : m_test(std::move(testSources)), m_changed(std::move(changed))
{
}

DeviceList::~DeviceList()
{
    stop();
}

void DeviceList::start(EngineThread &thread, int readyTimeoutMs, std::function<void()> ready)
{
    if (m_monitor)
        return;
    m_ready = std::move(ready);
    m_context = thread.context();
    m_readyTimer = thread.runLater(readyTimeoutMs, [this] {
        g_source_unref(m_readyTimer);
        m_readyTimer = nullptr;
        if (!m_listed) {
            qCWarning(lcRtc) << "The device list is late; devices found later are reported as they come";
            reportReady();
        }
        return false;
    });
    auto monitor = std::make_shared<Monitor>();
    m_monitor = monitor;
    GMainContext *context = g_main_context_ref(thread.context());
    std::thread([this, monitor, context] {
        GstDeviceMonitor *deviceMonitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(deviceMonitor, "Video/Source", nullptr);
        gst_device_monitor_add_filter(deviceMonitor, "Audio/Source", nullptr);
        gst_device_monitor_add_filter(deviceMonitor, "Audio/Sink", nullptr);
        {
            std::lock_guard lock(monitor->mutex);
            monitor->monitor = deviceMonitor;
        }
        QList<Entry> entries;
        if (gst_device_monitor_start(deviceMonitor)) {
            GList *found = gst_device_monitor_get_devices(deviceMonitor);
            for (GList *item = found; item; item = item->next)
                entries.append(describe(GST_DEVICE(item->data)));
            g_list_free_full(found, gst_object_unref);
        } else {
            qCInfo(lcRtc) << "No device monitor could start; only test devices are listed";
        }
        // The list itself is touched only on the engine thread, and only until it is stopped there.
        runOn(context, [this, monitor, entries] {
            if (!monitor->stopping)
                listed(entries);
        });
        g_main_context_unref(context);
        std::unique_lock lock(monitor->mutex);
        monitor->wake.wait(lock, [&] { return monitor->stopping; });
        lock.unlock();
        gst_device_monitor_stop(deviceMonitor);
        lock.lock();
        monitor->finished = true;
        monitor->wake.notify_all();
    }).detach();
}

void DeviceList::stop()
{
    if (m_busWatch) {
        g_source_destroy(m_busWatch);
        g_source_unref(m_busWatch);
        m_busWatch = nullptr;
    }
    if (m_readyTimer) {
        g_source_destroy(m_readyTimer);
        g_source_unref(m_readyTimer);
        m_readyTimer = nullptr;
    }
    if (!m_monitor)
        return;
    const std::shared_ptr<Monitor> monitor = std::move(m_monitor);
    std::unique_lock lock(monitor->mutex);
    monitor->stopping = true;
    monitor->wake.notify_all();
    // A sound server that does not answer keeps the monitor's thread; the engine does not wait for it long.
    if (!monitor->wake.wait_for(lock, std::chrono::milliseconds(MonitorStopWaitMs), [&] { return monitor->finished; }))
        qCWarning(lcRtc) << "The device monitor did not stop in time; it is left to stop by itself";
}

void DeviceList::listed(const QList<Entry> &entries)
{
    m_listed = true;
    for (const Entry &entry : entries)
        add(entry, m_readyReported);
    reportReady();
    // Devices that came or went since the listing wait on the bus; the ones listed again are ignored.
    GstBus *bus = gst_device_monitor_get_bus(m_monitor->monitor);
    m_busWatch = gst_bus_create_watch(bus);
    g_source_set_callback(
        m_busWatch,
        reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(
            +[](GstBus *b, GstMessage *m, gpointer self) { return gboolean(DeviceList::busMessage(b, m, self)); })),
        this, nullptr);
    g_source_attach(m_busWatch, m_context);
    gst_object_unref(bus);
}

void DeviceList::reportReady()
{
    if (m_readyReported)
        return;
    m_readyReported = true;
    if (m_ready)
        m_ready();
}

DeviceList::Entry DeviceList::describe(GstDevice *device)
{
    Entry entry;
    gchar *deviceClass = gst_device_get_device_class(device);
    const QString kind = QString::fromUtf8(deviceClass);
    g_free(deviceClass);
    if (kind.contains(QLatin1String("Video/Source")))
        entry.type = RtcDeviceTypeVideoCapture;
    else if (kind.contains(QLatin1String("Audio/Source")))
        entry.type = RtcDeviceTypeAudioRecording;
    else if (kind.contains(QLatin1String("Audio/Sink")))
        entry.type = RtcDeviceTypeAudioPlayout;

    gchar *name = gst_device_get_display_name(device);
    entry.name = QString::fromUtf8(name);
    g_free(name);

    // The device's own node name stays the same across restarts and re-plugging.
    GstStructure *properties = gst_device_get_properties(device);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name")) {
        gchar *internal = nullptr;
        g_object_get(device, "internal-name", &internal, nullptr);
        entry.id = QString::fromUtf8(internal);
        g_free(internal);
    }
    for (const char *key : {"node.name", "api.v4l2.path", "device.path", "object.path"}) {
        if (entry.id.isEmpty())
            entry.id = propertyText(properties, key);
    }
    if (entry.id.isEmpty())
        entry.id = entry.name;
    // A speaker's monitor is no microphone: it would send the class its own playback.
    if (entry.type == RtcDeviceTypeAudioRecording &&
        propertyText(properties, "device.class") == QLatin1String("monitor"))
        entry.type = -1;
    if (properties)
        gst_structure_free(properties);

    // Pulse devices are opened by their node name; cameras through the element the device makes.
    if (entry.type == RtcDeviceTypeAudioRecording)
        entry.element = microphoneElement(entry.id);
    else if (entry.type == RtcDeviceTypeAudioPlayout)
        entry.element = speakerElement(entry.id);
    else if (GstElement *element = gst_device_create_element(device, nullptr)) {
        GstElementFactory *factory = gst_element_get_factory(element);
        const QString factoryName = QString::fromUtf8(GST_OBJECT_NAME(factory));
        if (factoryName == QLatin1String("v4l2src"))
            entry.element = QStringLiteral("v4l2src device=%1").arg(quoted(entry.id));
        else if (factoryName == QLatin1String("pipewiresrc"))
            entry.element = QStringLiteral("pipewiresrc target-object=%1").arg(quoted(entry.id));
        else
            entry.element = factoryName;
        gst_object_unref(element);
    }
    return entry;
}

void DeviceList::add(const Entry &entry, bool report)
{
    if (entry.type < 0 || entry.id.isEmpty() || entry.element.isEmpty())
        return;
    {
        std::lock_guard lock(m_mutex);
        // The monitor reports the devices it already listed once more after it started.
        for (const Entry &known : std::as_const(m_entries)) {
            if (known.type == entry.type && known.id == entry.id)
                return;
        }
        m_entries.append(entry);
    }
    if (report && m_changed)
        m_changed(entry.id, entry.type, RtcDeviceStateActive);
}

void DeviceList::remove(const Entry &entry)
{
    bool removed = false;
    {
        std::lock_guard lock(m_mutex);
        removed = m_entries.removeIf([&](const Entry &e) { return e.type == entry.type && e.id == entry.id; }) > 0;
    }
    if (removed && m_changed)
        m_changed(entry.id, entry.type, RtcDeviceStateUnplugged);
}

int DeviceList::busMessage(GstBus *, GstMessage *message, void *self)
{
    auto *list = static_cast<DeviceList *>(self);
    GstDevice *device = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_ADDED) {
        gst_message_parse_device_added(message, &device);
        list->add(describe(device), true);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_REMOVED) {
        gst_message_parse_device_removed(message, &device);
        list->remove(describe(device));
    }
    if (device)
        gst_object_unref(device);
    return G_SOURCE_CONTINUE;
}

QList<RtcDeviceInfo> DeviceList::devices(int type) const
{
    QList<RtcDeviceInfo> devices;
    if (m_test.listed && type == RtcDeviceTypeVideoCapture)
        devices.append({type, QString::fromLatin1(TestCameraId), QStringLiteral("Test Camera")});
    if (m_test.listed && type == RtcDeviceTypeAudioRecording)
        devices.append({type, QString::fromLatin1(TestMicrophoneId), QStringLiteral("Test Microphone")});
    std::lock_guard lock(m_mutex);
    for (const Entry &entry : m_entries) {
        if (entry.type == type)
            devices.append({type, entry.id, entry.name});
    }
    QStringList names;
    for (const RtcDeviceInfo &device : std::as_const(devices))
        names.append(device.deviceName);
    names = uniqueDeviceNames(names);
    for (qsizetype i = 0; i < devices.size(); ++i)
        devices[i].deviceName = names.at(i);
    return devices;
}

bool DeviceList::contains(int type, const QString &id) const
{
    const QList<RtcDeviceInfo> listed = devices(type);
    return std::any_of(listed.cbegin(), listed.cend(), [&](const RtcDeviceInfo &d) { return d.deviceId == id; });
}

QString DeviceList::elementDescription(int type, const QString &id) const
{
    if (m_test.listed && type == RtcDeviceTypeVideoCapture && (id == QLatin1String(TestCameraId))) {
        // The ball alone is a small white dot on black, which a tile shows as a dead camera: it moves on a
        // coloured ground instead.
        const QString ground =
            m_test.pattern == QLatin1String("ball") ? QStringLiteral(" background-color=0xff2f5f8f") : QString();
        return QStringLiteral("videotestsrc is-live=true pattern=%1%2").arg(m_test.pattern, ground);
    }
    if (m_test.listed && type == RtcDeviceTypeAudioRecording && id == QLatin1String(TestMicrophoneId))
        return QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 samplesperbuffer=480 freq=%1")
            .arg(m_test.toneHz);
    {
        std::lock_guard lock(m_mutex);
        for (const Entry &entry : m_entries) {
            if (entry.type == type && entry.id == id)
                return entry.element;
        }
        // Without a choice, the first device listed; the test devices come first when they are listed.
        if (id.isEmpty() && !m_test.listed) {
            for (const Entry &entry : m_entries) {
                if (entry.type == type)
                    return entry.element;
            }
        }
    }
    if (m_test.listed && id.isEmpty() && type != RtcDeviceTypeAudioPlayout)
        return elementDescription(
            type, QString::fromLatin1(type == RtcDeviceTypeVideoCapture ? TestCameraId : TestMicrophoneId));
    switch (type) {
    case RtcDeviceTypeVideoCapture: // no camera: a black picture, so the class still runs
        return QStringLiteral("videotestsrc is-live=true pattern=black");
    case RtcDeviceTypeAudioRecording:
        return microphoneElement(QString());
    default:
        return speakerElement(QString());
    }
}

QString DeviceList::microphoneElement(const QString &device)
{
    return pulseElement("pulsesrc", device, microphoneBuffer());
}

QString DeviceList::speakerElement(const QString &device)
{
    return pulseElement("pulsesink", device, speakerBuffer());
}
