#pragma once

// Engine thread. The network test before a class: a session of its own with the media server, our media sent
// to its echo plugin and received back on the same connection, and every interval a quality sample from that
// connection's statistics (loss, round trip, jitter). A server that cannot be reached, or that sends nothing
// back, gives "down".

#include "NetworkQuality.h"
#include "Publisher.h"

#include <QString>
#include <functional>
#include <memory>

class EngineThread;
class JanusSession;
typedef struct _GSource GSource;

class LastmileTest
{
public:
    static constexpr int SampleIntervalMs = 200;
    // A test that has heard nothing from the server by then says so with a "down" sample.
    static constexpr int FirstAnswerTimeoutMs = 3000;

    // The sources are taken over (floating references are sunk), as the publisher takes its own.
    LastmileTest(EngineThread &thread, const QString &url, const QString &apiSecret, const Publisher::Media &media,
                 GstElement *videoSource, GstElement *audioSource, std::function<void(unsigned quality)> sample);
    ~LastmileTest();
    LastmileTest(const LastmileTest &) = delete;
    LastmileTest &operator=(const LastmileTest &) = delete;

private:
    void attached(quint64 handle);
    void measure();
    // From now on every sample says "down".
    void fail(const QString &reason);

    EngineThread &m_thread;
    std::unique_ptr<Publisher> m_connection;
    std::unique_ptr<JanusSession> m_session;
    std::function<void(unsigned)> m_sample;
    GSource *m_timer = nullptr;
    GSource *m_watchdog = nullptr;
    InboundQualityWindow m_window;
    QualitySmoother m_smoother;
    bool m_answered = false; // the echo has come back
    bool m_failed = false;
};
