#pragma once

// The engine's one GLib thread: a main context of its own with a loop that runs until the thread is
// stopped. Everything of the media engine (sockets, pipelines' state changes, bus messages, timers) lives
// on it; other threads hand work to it with invoke().
//
// The context and the loop belong to the thread as much as to this object: a thread stuck in its work (a sound
// server that no longer answers) is left behind by stop() and ends on its own, with what it needs.

#include <functional>
#include <memory>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

class EngineThread
{
public:
    EngineThread();
    ~EngineThread(); // stops the thread, waiting 2 s at most
    EngineThread(const EngineThread &) = delete;
    EngineThread &operator=(const EngineThread &) = delete;

    // Any thread: runs work on the engine thread, later (never inside the call, even on the engine thread).
    void invoke(std::function<void()> work);
    // Any thread except the engine thread: runs work there and waits for it; false after the time-out (the
    // work then still runs, later).
    bool invokeAndWait(std::function<void()> work, int timeoutMs);
    // Engine thread: runs work after delayMs; the returned source can be destroyed to cancel it.
    GSource *runLater(int delayMs, std::function<bool()> work);
    // Any thread except the engine thread: lets the work handed over so far run, ends the loop and waits for the
    // thread, all within timeoutMs. False when the thread is stuck in some work past that: it is then left to
    // end by itself, and runs nothing of what is still waiting once that work returns.
    bool stop(int timeoutMs);

    GMainContext *context() const;
    bool isCurrent() const { return std::this_thread::get_id() == m_id; }

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    std::thread::id m_id;
};

// Engine thread: destroys a source made by runLater (null is fine) and clears the pointer.
void cancelSource(GSource *&source);
