/*
 * Spaces reconnection attempts with growing delays and tracks one outage across all of them.
 * schedule opens an outage on its first call, arming the lost timer, and replaces any attempt
 * still waiting. joined arms a stability timer, while mediaUp ends the outage at once. endOutage
 * stops both timers and resets the attempt count, so the next loss starts again from the shortest
 * delay.
 */
#include "Reconnector.h"

#include "EngineThread.h"

#include <algorithm>
#include <utility>

// Worked values: attempt 0 gives 200, 1 gives 400, 2 to 19 give 500, 20 gives 1000, 21 gives 2000,
// 22 gives 4000, and 23 onward give 5000.
int Reconnector::delayMs(int attempt)
{
    int delay = FirstDelayMs;
    for (int i = 0; i < attempt && delay < QuickDelayMs; ++i)
        delay *= 2;
    delay = std::min(delay, QuickDelayMs);
    for (int i = QuickAttempts; i <= attempt && delay < LongestDelayMs; ++i)
        delay *= 2;
    return std::min(delay, LongestDelayMs);
}

Reconnector::Reconnector(EngineThread &thread, std::function<void()> lost, int lostAfterMs)
    : m_thread(thread), m_lost(std::move(lost)), m_lostAfterMs(lostAfterMs)
{
}

Reconnector::~Reconnector()
{
    cancel();
}

bool Reconnector::schedule(std::function<void()> attempt)
{
    const bool starts = !m_inOutage;
    if (starts) {
        m_inOutage = true;
        m_attempts = 0;
        m_lostDue = false;
        m_lostTimer = m_thread.runLater(m_lostAfterMs, [this] {
            GSource *done = std::exchange(m_lostTimer, nullptr);
            // Joined again meanwhile: told only should that join be dropped too.
            if (m_stableTimer)
                m_lostDue = true;
            else if (m_lost)
                m_lost();
            cancelSource(done);
            return false;
        });
    } else if (std::exchange(m_lostDue, false) && m_lost) {
        m_lost();
    }
    // The join that was waiting to last has failed, so its stability timer must not end the
    // outage.
    cancelSource(m_stableTimer);
    cancelSource(m_attemptTimer);
    // The post-increment makes the first attempt of an outage use delayMs(0), 200 ms.
    m_attemptTimer = m_thread.runLater(delayMs(m_attempts++), [this, attempt = std::move(attempt)] {
        // Ours to release; the loop keeps the source alive until this returns.
        GSource *done = std::exchange(m_attemptTimer, nullptr);
        attempt();
        cancelSource(done);
        return false;
    });
    return starts;
}

void Reconnector::joined()
{
    if (!m_inOutage)
        return;
    cancelSource(m_stableTimer);
    m_stableTimer = m_thread.runLater(StableAfterMs, [this] {
        GSource *done = std::exchange(m_stableTimer, nullptr);
        endOutage();
        cancelSource(done);
        return false;
    });
}

void Reconnector::mediaUp()
{
    if (m_inOutage)
        endOutage();
}

void Reconnector::endOutage()
{
    cancelSource(m_stableTimer);
    cancelSource(m_lostTimer);
    m_inOutage = false;
    m_lostDue = false;
    m_attempts = 0;
}

void Reconnector::cancel()
{
    cancelSource(m_attemptTimer);
    endOutage();
}
