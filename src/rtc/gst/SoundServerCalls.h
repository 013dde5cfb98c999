#pragma once

// Calls that may wait on the sound server, run on a thread of their own. A sound server that stops answering
// (stopped, or stuck) holds a sound device's state change for as long as it lasts: the engine thread waits for
// such a call only so long, and goes on without it. Made and used on the engine thread; what is still queued
// when it goes runs on its thread, which ends by itself afterwards.

#include <functional>
#include <memory>

class SoundServerCalls
{
public:
    SoundServerCalls();
    ~SoundServerCalls(); // never waits
    SoundServerCalls(const SoundServerCalls &) = delete;
    SoundServerCalls &operator=(const SoundServerCalls &) = delete;

    // Runs work after what was handed over before; true when it has finished within timeoutMs (else it still
    // runs later). work must not touch what may be gone by then.
    bool run(std::function<void()> work, int timeoutMs);
    // The same without waiting.
    void post(std::function<void()> work);

private:
    struct Queue;
    std::shared_ptr<Queue> m_queue;
};
