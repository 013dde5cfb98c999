#pragma once

// The engine's one GLib thread: a main context of its own with a loop that runs until the thread is
// stopped. Everything of the media engine (sockets, pipelines' state changes, bus messages, timers) lives
// on it; other threads hand work to it with invoke().

#include <functional>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

class EngineThread
{
public:
    EngineThread();
    ~EngineThread(); // stops the loop and joins the thread
    EngineThread(const EngineThread &) = delete;
    EngineThread &operator=(const EngineThread &) = delete;

    // Any thread: runs work on the engine thread, later (never inside the call, even on the engine thread).
    void invoke(std::function<void()> work);
    // Any thread except the engine thread: runs work there and waits for it; false after the time-out (the
    // work then still runs, later).
    bool invokeAndWait(std::function<void()> work, int timeoutMs);
    // Engine thread: runs work after delayMs; the returned source can be destroyed to cancel it.
    GSource *runLater(int delayMs, std::function<bool()> work);
    void stop(int timeoutMs);

    GMainContext *context() const { return m_context; }
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    GMainContext *m_context = nullptr;
    GMainLoop *m_loop = nullptr;
    std::thread m_thread;
};

// Engine thread: destroys a source made by runLater (null is fine) and clears the pointer.
void cancelSource(GSource *&source);
