#include "Reconnector.h"

#include "EngineThread.h"

#include <algorithm>
#include <utility>

int Reconnector::delayMs(int attempt)
{
    int delay = FirstDelayMs;
    for (int i = 0; i < attempt && delay < LongestDelayMs; ++i)
        delay *= 2;
    return std::min(delay, LongestDelayMs);
}

Reconnector::~Reconnector()
{
    cancelSource(m_timer);
}

void Reconnector::schedule(std::function<void()> attempt)
{
    cancelSource(m_timer);
    m_timer = m_thread.runLater(delayMs(m_attempts++), [this, attempt = std::move(attempt)] {
        // Ours to release; the loop keeps the source alive until this returns.
        GSource *done = std::exchange(m_timer, nullptr);
        attempt();
        cancelSource(done);
        return false;
    });
}

void Reconnector::cancel()
{
    cancelSource(m_timer);
    m_attempts = 0;
}
