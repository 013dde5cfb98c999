#pragma once

// The engine's one GLib thread: a main context of its own, iterated until the thread is stopped. Everything of
// the media engine (sockets, pipelines' state changes, bus messages, timers) lives on it; other threads hand work
// to it with invoke().
//
// The context belongs to the thread as much as to this object: a thread still in its work past the
// stop's time-out (a machine under load) is left behind by stop() and ends on its own, with what it needs. What
// its work uses is its owner's to keep alive until then; the process waits for such threads before it ends.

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
    // Any thread except the engine thread: lets the work handed over so far run, stops its iterating and waits for
    // the thread, all within timeoutMs. False when the thread is still in some work past that: it is then left to
    // end by itself once that work and what was handed over before the stop have run, and everything they use
    // must stay alive until then.
    bool stop(int timeoutMs);
    // Waits for the threads that stops left behind to end, within timeoutMs; false when one has not.
    static bool waitForThreadsLeftBehind(int timeoutMs);
    // Before the libraries' exit clean-up, which would crash under a thread still at work: waits for the threads
    // left behind, or ends the process at once when one is still at work after a few seconds. Runs as the
    // application object goes; a process that exits before that calls it itself.
    static void waitBeforeExit();

    GMainContext *context() const;
    bool isCurrent() const { return std::this_thread::get_id() == m_id; }

private:
    struct Shared;
    struct LeftBehind;
    static LeftBehind &leftBehind();
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    std::thread::id m_id;
    bool m_left = false; // a stop gave up on the thread
};

// Engine thread: destroys a source made by runLater (null is fine) and clears the pointer.
void cancelSource(GSource *&source);
