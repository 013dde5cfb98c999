#pragma once

// Engine thread. Joining the same channel again after the connection was lost: attempts one after another,
// each after a delay, until one lasts or the channel is left. For the first ten seconds or so the attempts
// come at most half a second apart, since a media server that restarts is back within a second, makes the
// lesson's room again a moment later, and a lesson is waiting; after that the delay doubles up to a ceiling.
// A join that succeeds but is dropped again before its media is up (a server that fails the same way each
// time) does not end the outage: only one whose media is up, or that lasts, does, so the delays keep growing
// and the outage is reported once. An outage that goes on for long is told once more, so the user hears of it
// while the attempts go on.

#include <functional>

class EngineThread;
typedef struct _GSource GSource;

class Reconnector
{
public:
    static constexpr int FirstDelayMs = 200;
    // The delays of the first QuickAttempts attempts stay within this; later ones double up to LongestDelayMs.
    static constexpr int QuickDelayMs = 500;
    static constexpr int QuickAttempts = 20;
    static constexpr int LongestDelayMs = 5000;
    // A join that lasts this long ends the outage.
    static constexpr int StableAfterMs = 10000;
    static constexpr int LostAfterMs = 10000;

    // The delay before attempt number `attempt` (0 for the first).
    static int delayMs(int attempt);

    // lost: runs once per outage that has lasted lostAfterMs, and not while an attempt is joined.
    Reconnector(EngineThread &thread, std::function<void()> lost, int lostAfterMs = LostAfterMs);
    ~Reconnector();
    Reconnector(const Reconnector &) = delete;
    Reconnector &operator=(const Reconnector &) = delete;

    // The connection was lost: runs attempt after the next delay (an attempt already waiting is replaced).
    // True when this starts a new outage.
    bool schedule(std::function<void()> attempt);
    // An attempt joined: the outage ends once the join has lasted StableAfterMs.
    void joined();
    // An attempt's media reaches the server again: the class is back, and the outage is over at once (a later
    // loss is a new interruption, tried again from the shortest delay).
    void mediaUp();
    // The channel was left: nothing more is attempted.
    void cancel();
    bool inOutage() const { return m_inOutage; }

private:
    void endOutage();

    EngineThread &m_thread;
    std::function<void()> m_lost;
    int m_lostAfterMs = LostAfterMs;
    GSource *m_attemptTimer = nullptr;
    GSource *m_stableTimer = nullptr;
    GSource *m_lostTimer = nullptr;
    int m_attempts = 0;
    bool m_inOutage = false;
    bool m_lostDue = false; // the outage lasted long enough while an attempt was joined
};
