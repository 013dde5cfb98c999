#pragma once

// Engine thread. The network test before a class: a session of its own with the media server, a round trip
// measured every interval and turned into a quality sample. A server that cannot be reached gives "down".

#include <QString>
#include <chrono>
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

    LastmileTest(EngineThread &thread, const QString &url, const QString &apiSecret,
                 std::function<void(unsigned quality)> sample);
    ~LastmileTest();

private:
    void measure();

    EngineThread &m_thread;
    std::unique_ptr<JanusSession> m_session;
    std::function<void(unsigned)> m_sample;
    GSource *m_timer = nullptr;
    GSource *m_watchdog = nullptr;
    bool m_answered = false;
    bool m_waiting = false;
};
