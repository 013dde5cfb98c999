#pragma once

// Engine thread. Joining the same channel again after the connection was lost: attempts one after another,
// each after a delay that doubles up to a ceiling, until one succeeds or the channel is left. The ceiling is
// short since a media server that restarts is back within a second and a lesson is waiting.

#include <functional>

class EngineThread;
typedef struct _GSource GSource;

class Reconnector
{
public:
    static constexpr int FirstDelayMs = 200;
    static constexpr int LongestDelayMs = 1000;

    // The delay before attempt number `attempt` (0 for the first).
    static int delayMs(int attempt);

    explicit Reconnector(EngineThread &thread) : m_thread(thread) {}
    ~Reconnector();
    Reconnector(const Reconnector &) = delete;
    Reconnector &operator=(const Reconnector &) = delete;

    // Runs attempt after the next delay; an attempt already waiting is replaced.
    void schedule(std::function<void()> attempt);
    // The connection is back: the next outage starts again from the first delay.
    void succeeded() { m_attempts = 0; }
    // The channel was left: nothing more is attempted.
    void cancel();
    bool isActive() const { return m_timer != nullptr || m_attempts > 0; }

private:
    EngineThread &m_thread;
    GSource *m_timer = nullptr;
    int m_attempts = 0;
};
