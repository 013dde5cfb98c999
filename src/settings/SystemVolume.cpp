#include "SystemVolume.h"

#include "Logging.h"

#include <QLibrary>
#include <QMetaObject>
#include <QPointer>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {

constexpr unsigned kWaitMs = 500;

// libpulse is opened on first use rather than linked: nothing of the sound server is needed to show the window,
// and the library with all it loads would otherwise be loaded before the first paint.
#define VALDRIN_PULSE_FUNCTIONS(F)                                                                                     \
    F(pa_context_connect)                                                                                              \
    F(pa_context_disconnect)                                                                                           \
    F(pa_context_get_server_info)                                                                                      \
    F(pa_context_get_sink_info_by_index)                                                                               \
    F(pa_context_get_sink_info_by_name)                                                                                \
    F(pa_context_get_state)                                                                                            \
    F(pa_context_new)                                                                                                  \
    F(pa_context_set_sink_mute_by_name)                                                                                \
    F(pa_context_set_sink_volume_by_name)                                                                              \
    F(pa_context_set_state_callback)                                                                                   \
    F(pa_context_set_subscribe_callback)                                                                               \
    F(pa_context_subscribe)                                                                                            \
    F(pa_context_unref)                                                                                                \
    F(pa_cvolume_max)                                                                                                  \
    F(pa_cvolume_scale)                                                                                                \
    F(pa_gettimeofday)                                                                                                 \
    F(pa_operation_cancel)                                                                                             \
    F(pa_operation_get_state)                                                                                          \
    F(pa_operation_unref)                                                                                              \
    F(pa_threaded_mainloop_free)                                                                                       \
    F(pa_threaded_mainloop_get_api)                                                                                    \
    F(pa_threaded_mainloop_lock)                                                                                       \
    F(pa_threaded_mainloop_new)                                                                                        \
    F(pa_threaded_mainloop_signal)                                                                                     \
    F(pa_threaded_mainloop_start)                                                                                      \
    F(pa_threaded_mainloop_stop)                                                                                       \
    F(pa_threaded_mainloop_unlock)                                                                                     \
    F(pa_threaded_mainloop_wait)                                                                                       \
    F(pa_timeval_add)

struct PulseLibrary
{
#define VALDRIN_PULSE_POINTER(name) decltype(&::name) name = nullptr;
    VALDRIN_PULSE_FUNCTIONS(VALDRIN_PULSE_POINTER)
#undef VALDRIN_PULSE_POINTER
};

// Opened once, by whichever thread asks first; null when the library or one of its functions is missing.
const PulseLibrary *openPulseLibrary()
{
    static const std::optional<PulseLibrary> library = []() -> std::optional<PulseLibrary> {
        QLibrary file(QStringLiteral("pulse"), 0);
        if (!file.load()) {
            qCWarning(lcSettings) << "The sound server's library cannot be opened:" << file.errorString();
            return std::nullopt;
        }
        PulseLibrary functions;
        bool complete = true;
#define VALDRIN_PULSE_RESOLVE(name)                                                                                    \
    functions.name = reinterpret_cast<decltype(functions.name)>(file.resolve(#name));                                  \
    complete = complete && functions.name;
        VALDRIN_PULSE_FUNCTIONS(VALDRIN_PULSE_RESOLVE)
#undef VALDRIN_PULSE_RESOLVE
        if (!complete) {
            qCWarning(lcSettings) << "The sound server's library lacks functions this program uses";
            return std::nullopt;
        }
        return functions;
    }();
    return library ? &*library : nullptr;
}

// Only where a connection was opened, which needs the library.
const PulseLibrary &libpulse()
{
    return *openPulseLibrary();
}

double volumeOf(const pa_cvolume &volume)
{
    // The loudest channel, as desktop volume controls show it: a write scales the channels to it, so a sink with
    // its balance off centre reads back what was written. A sink boosted above 100 % reads as full: the bar has
    // no room past its right end.
    return std::clamp(double(libpulse().pa_cvolume_max(&volume)) / double(PA_VOLUME_NORM), 0.0, 1.0);
}

// One connection to the sound server on a threaded main loop of its own. Every wait is bounded: a server that
// does not answer makes the call fail instead of freezing its caller.
class PulseConnection
{
public:
    PulseConnection()
    {
        if (!openPulseLibrary())
            return;
        m_loop = libpulse().pa_threaded_mainloop_new();
        if (!m_loop)
            return;
        m_context = libpulse().pa_context_new(libpulse().pa_threaded_mainloop_get_api(m_loop), "valdrin");
        if (!m_context)
            return;
        libpulse().pa_context_set_state_callback(
            m_context,
            [](pa_context *, void *loop) {
                libpulse().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
            },
            m_loop);
        if (libpulse().pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        if (libpulse().pa_threaded_mainloop_start(m_loop) < 0)
            return;
        m_started = true;
        Lock lock(m_loop);
        m_ready = waitUntil([this] {
                      const pa_context_state_t state = libpulse().pa_context_get_state(m_context);
                      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                  }) &&
                  libpulse().pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

    ~PulseConnection()
    {
        if (m_started) {
            {
                Lock lock(m_loop);
                libpulse().pa_context_disconnect(m_context);
            }
            libpulse().pa_threaded_mainloop_stop(m_loop);
        }
        if (m_context)
            libpulse().pa_context_unref(m_context);
        if (m_loop)
            libpulse().pa_threaded_mainloop_free(m_loop);
    }

    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    bool isReady() const { return m_ready; }
    // Ready and still connected (the server may have gone since).
    bool isAlive()
    {
        if (!m_ready)
            return false;
        Lock lock(m_loop);
        return libpulse().pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }
    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *context() const { return m_context; }

    class Lock
    {
    public:
        explicit Lock(pa_threaded_mainloop *loop) : m_loop(loop) { libpulse().pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { libpulse().pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

    // With the loop locked: waits until done() holds, at most kWaitMs.
    template <typename Done> bool waitUntil(Done done)
    {
        struct Alarm
        {
            pa_threaded_mainloop *loop;
            bool rang = false;
        } alarm{m_loop};
        pa_mainloop_api *api = libpulse().pa_threaded_mainloop_get_api(m_loop);
        timeval when{};
        libpulse().pa_gettimeofday(&when);
        libpulse().pa_timeval_add(&when, pa_usec_t(kWaitMs) * PA_USEC_PER_MSEC);
        pa_time_event *event = api->time_new(
            api, &when,
            [](pa_mainloop_api *, pa_time_event *, const timeval *, void *data) {
                auto *alarm = static_cast<Alarm *>(data);
                alarm->rang = true;
                libpulse().pa_threaded_mainloop_signal(alarm->loop, 0);
            },
            &alarm);
        bool met = done();
        while (!met && !alarm.rang) {
            libpulse().pa_threaded_mainloop_wait(m_loop);
            met = done();
        }
        api->time_free(event);
        return met;
    }

    // With the loop locked: waits for an operation to finish; one that does not is cancelled.
    bool finish(pa_operation *operation)
    {
        if (!operation)
            return false;
        const bool done =
            waitUntil([operation] { return libpulse().pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!done)
            libpulse().pa_operation_cancel(operation);
        libpulse().pa_operation_unref(operation);
        return done;
    }

private:
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    bool m_started = false;
    bool m_ready = false;
};

struct SinkInfo
{
    bool found = false;
    uint32_t index = PA_INVALID_INDEX;
    QString name;
    pa_cvolume volume{};
};

// With the loop locked: the default sink's name, empty when there is none.
QString defaultSinkName(PulseConnection &connection)
{
    struct Answer
    {
        pa_threaded_mainloop *loop;
        QString name;
    } answer{connection.loop(), {}};
    pa_operation *operation = libpulse().pa_context_get_server_info(
        connection.context(),
        [](pa_context *, const pa_server_info *info, void *data) {
            auto *answer = static_cast<Answer *>(data);
            if (info && info->default_sink_name)
                answer->name = QString::fromUtf8(info->default_sink_name);
            libpulse().pa_threaded_mainloop_signal(answer->loop, 0);
        },
        &answer);
    if (!connection.finish(operation))
        return QString();
    return answer.name;
}

// With the loop locked: what the named sink holds.
SinkInfo sinkInfo(PulseConnection &connection, const QString &name)
{
    struct Answer
    {
        pa_threaded_mainloop *loop;
        SinkInfo sink;
    } answer{connection.loop(), {}};
    const QByteArray utf8 = name.toUtf8();
    pa_operation *operation = libpulse().pa_context_get_sink_info_by_name(
        connection.context(), utf8.constData(),
        [](pa_context *, const pa_sink_info *info, int, void *data) {
            auto *answer = static_cast<Answer *>(data);
            if (info) {
                answer->sink.found = true;
                answer->sink.index = info->index;
                answer->sink.name = QString::fromUtf8(info->name);
                answer->sink.volume = info->volume;
            }
            libpulse().pa_threaded_mainloop_signal(answer->loop, 0);
        },
        &answer);
    if (!connection.finish(operation))
        return SinkInfo{};
    return answer.sink;
}

// With the loop locked: runs an operation that answers success or failure.
template <typename Start> bool succeeds(PulseConnection &connection, Start start)
{
    struct Answer
    {
        pa_threaded_mainloop *loop;
        bool success = false;
    } answer{connection.loop()};
    pa_operation *operation = start(
        [](pa_context *, int success, void *data) {
            auto *answer = static_cast<Answer *>(data);
            answer->success = success != 0;
            libpulse().pa_threaded_mainloop_signal(answer->loop, 0);
        },
        &answer);
    return connection.finish(operation) && answer.success;
}

// With the loop locked: the default sink's volume, 0 to 1; 0 when it cannot be read.
float readVolume(PulseConnection &connection)
{
    const QString name = defaultSinkName(connection);
    if (name.isEmpty())
        return 0.0f;
    const SinkInfo sink = sinkInfo(connection, name);
    return sink.found ? float(volumeOf(sink.volume)) : 0.0f;
}

// With the loop locked: mutes the default sink for 0, else unmutes it and sets its level.
bool writeVolume(PulseConnection &connection, float volume)
{
    volume = std::clamp(volume, 0.0f, 1.0f);
    const QString name = defaultSinkName(connection);
    if (name.isEmpty())
        return false;
    const SinkInfo sink = sinkInfo(connection, name);
    if (!sink.found)
        return false;
    const QByteArray utf8 = name.toUtf8();
    const bool mute = volume == 0.0f;
    if (!succeeds(connection, [&](pa_context_success_cb_t done, void *data) {
            return libpulse().pa_context_set_sink_mute_by_name(connection.context(), utf8.constData(), mute, done,
                                                               data);
        }))
        return false;
    // Zero mutes and leaves the level as it was, so the next opening shows the earlier level.
    if (mute)
        return true;
    // Every channel by the same factor, so the sink keeps the balance the user gave it.
    pa_cvolume level = sink.volume;
    libpulse().pa_cvolume_scale(&level, pa_volume_t(double(volume) * PA_VOLUME_NORM + 0.5));
    return succeeds(connection, [&](pa_context_success_cb_t done, void *data) {
        return libpulse().pa_context_set_sink_volume_by_name(connection.context(), utf8.constData(), &level, done,
                                                             data);
    });
}

} // namespace

QString SystemVolume::getDefaultOutputDeviceID()
{
    PulseConnection connection;
    if (!connection.isReady())
        return QString();
    PulseConnection::Lock lock(connection.loop());
    return defaultSinkName(connection);
}

float SystemVolume::getSystemVolume()
{
    PulseConnection connection;
    if (!connection.isReady())
        return 0.0f;
    PulseConnection::Lock lock(connection.loop());
    return readVolume(connection);
}

bool SystemVolume::setSystemVolume(float volume)
{
    PulseConnection connection;
    if (!connection.isReady())
        return false;
    PulseConnection::Lock lock(connection.loop());
    return writeVolume(connection, volume);
}

struct SystemVolumeConnection::Session
{
    uint32_t sinkIndex = PA_INVALID_INDEX;
    QString sinkName;
    QPointer<SystemVolumeConnection> owner;
    std::function<void(double)> changed;
    // Set while listening; cleared on the GUI thread when listening stops. A hop already queued then does
    // nothing, also once listening has started again (it carries the round of listening it belongs to).
    std::atomic<bool> active{false};
    std::atomic<unsigned> round{0};
    // The level last seen, touched only on the sound library's thread (and before it runs callbacks). A sink
    // event also comes for a mute, which is no change of level and must not move the bar.
    double level = -1.0;
    // Declared last, so it goes first: its end joins the sound library's thread before any field a callback
    // reads is destroyed.
    PulseConnection connection;
};

SystemVolumeConnection::SystemVolumeConnection(QObject *parent) : QObject(parent) {}

SystemVolumeConnection::~SystemVolumeConnection()
{
    stop();
}

SystemVolumeConnection::Session *SystemVolumeConnection::session()
{
    // Opened on first use, and again once the server has gone away (a restarted server is a new one).
    if (!m_session || !m_session->connection.isAlive()) {
        m_session.reset();
        auto session = std::make_shared<Session>();
        if (!session->connection.isReady())
            return nullptr;
        session->owner = this;
        m_session = std::move(session);
    }
    return m_session.get();
}

float SystemVolumeConnection::volume()
{
    Session *current = session();
    if (!current)
        return 0.0f;
    PulseConnection::Lock lock(current->connection.loop());
    return readVolume(current->connection);
}

bool SystemVolumeConnection::setVolume(float volume)
{
    Session *current = session();
    if (!current)
        return false;
    PulseConnection::Lock lock(current->connection.loop());
    return writeVolume(current->connection, volume);
}

bool SystemVolumeConnection::start(std::function<void(double)> changed)
{
    stop();
    Session *raw = session();
    if (!raw)
        return false;
    raw->changed = std::move(changed);
    // Rounds are counted across connections, so a hop of an earlier connection never passes for this one's.
    static std::atomic<unsigned> rounds{0};
    raw->round = ++rounds;
    PulseConnection::Lock lock(raw->connection.loop());
    const QString name = defaultSinkName(raw->connection);
    const SinkInfo sink = name.isEmpty() ? SinkInfo{} : sinkInfo(raw->connection, name);
    if (!sink.found)
        return false;
    raw->sinkIndex = sink.index;
    raw->sinkName = sink.name;
    raw->level = volumeOf(sink.volume);
    libpulse().pa_context_set_subscribe_callback(
        raw->connection.context(),
        [](pa_context *context, pa_subscription_event_type_t type, uint32_t index, void *data) {
            auto *session = static_cast<Session *>(data);
            const bool sinkChanged = (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK &&
                                     (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE;
            // Only the sink it was added to, whatever the default has become since.
            if (!sinkChanged || index != session->sinkIndex || !session->active)
                return;
            pa_operation *read = libpulse().pa_context_get_sink_info_by_index(
                context, index,
                [](pa_context *, const pa_sink_info *info, int, void *data) {
                    auto *session = static_cast<Session *>(data);
                    if (!info || !session->active || !session->owner)
                        return;
                    const double volume = volumeOf(info->volume);
                    if (volume == session->level)
                        return;
                    session->level = volume;
                    QMetaObject::invokeMethod(
                        session->owner.data(),
                        [owner = session->owner, round = session->round.load(), volume] {
                            Session *current = owner ? owner->m_session.get() : nullptr;
                            if (current && current->active && current->round == round && current->changed)
                                current->changed(volume);
                        },
                        Qt::QueuedConnection);
                },
                session);
            if (read)
                libpulse().pa_operation_unref(read);
        },
        raw);
    raw->active = true;
    if (!succeeds(raw->connection, [&](pa_context_success_cb_t done, void *data) {
            return libpulse().pa_context_subscribe(raw->connection.context(), PA_SUBSCRIPTION_MASK_SINK, done, data);
        })) {
        raw->active = false;
        return false;
    }
    qCDebug(lcSettings) << "Following the volume of sink" << raw->sinkName;
    return true;
}

void SystemVolumeConnection::stop()
{
    if (!m_session || !m_session->active)
        return;
    m_session->active = false;
    // The server stops sending sink events; there is nothing to wait for.
    PulseConnection::Lock lock(m_session->connection.loop());
    if (pa_operation *operation = libpulse().pa_context_subscribe(m_session->connection.context(),
                                                                  PA_SUBSCRIPTION_MASK_NULL, nullptr, nullptr))
        libpulse().pa_operation_unref(operation);
}

bool SystemVolumeConnection::isListening() const
{
    return m_session && m_session->active;
}

QString SystemVolumeConnection::sinkName() const
{
    return isListening() ? m_session->sinkName : QString();
}
