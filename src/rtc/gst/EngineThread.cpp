#include "EngineThread.h"

#include "Logging.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <glib.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <utility>
#include <vector>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

namespace {
using Work = std::function<void()>;

// ThreadSanitizer does not see the lock of GLib's main context: what a thread did before handing work over
// happens before the work runs (or is dropped) on the engine thread.
void handingOver([[maybe_unused]] void *work)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(work);
#endif
}

void takingOver([[maybe_unused]] void *work)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(work);
#endif
}

using Repeating = std::function<bool()>;

gboolean runOnce(gpointer data)
{
    takingOver(data);
    (*static_cast<Work *>(data))();
    return G_SOURCE_REMOVE;
}

void deleteWork(gpointer data)
{
    takingOver(data);
    delete static_cast<Work *>(data);
}

gboolean runRepeating(gpointer data)
{
    takingOver(data);
    return (*static_cast<Repeating *>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void deleteRepeating(gpointer data)
{
    takingOver(data);
    delete static_cast<Repeating *>(data);
}
} // namespace

// What the thread itself holds: it outlives this object when the thread is left behind.
struct EngineThread::Shared
{
    GMainContext *context = g_main_context_new();
    std::atomic_bool quit = false; // set by a stop, even one that comes before the thread's first iteration
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;

    ~Shared() { g_main_context_unref(context); }
};

// The threads stops gave up on, kept to be joined before the process ends: one still at work while the libraries
// clean up at exit (OpenSSL's, under a DTLS connection being stopped) would bring the process down.
struct EngineThread::LeftBehind
{
    struct Thread
    {
        std::shared_ptr<Shared> shared;
        std::thread thread;
    };
    std::mutex mutex;
    std::vector<Thread> threads;
    bool waitedAtExit = false;

    // Past the wait at exit every thread has been joined, or the process has ended; one that no application
    // object waited for is let go.
    ~LeftBehind()
    {
        for (Thread &left : threads) {
            if (left.thread.joinable())
                left.thread.detach();
        }
    }
};

namespace {
// A thread left behind is slow (a loaded machine), not stuck: the calls that can block for good run on threads of
// their own. It gets this long at the process's end; one still at work past it is taken as stuck, and the process
// ends at once without the exit clean-up that would crash under it.
constexpr int LeftBehindExitWaitMs = 5000;
} // namespace

void EngineThread::waitBeforeExit()
{
    if (waitForThreadsLeftBehind(LeftBehindExitWaitMs))
        return;
    qCCritical(lcRtc) << "The engine thread is still in its work as the process ends; it ends without clean-up";
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

EngineThread::LeftBehind &EngineThread::leftBehind()
{
    static LeftBehind left;
    return left;
}

bool EngineThread::waitForThreadsLeftBehind(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    LeftBehind &left = leftBehind();
    std::lock_guard registry(left.mutex);
    for (LeftBehind::Thread &thread : left.threads) {
        if (!thread.thread.joinable())
            continue;
        std::unique_lock lock(thread.shared->mutex);
        if (!thread.shared->ended.wait_until(lock, deadline, [&] { return thread.shared->finished; }))
            return false;
        lock.unlock();
        thread.thread.join(); // it has only its own end left
    }
    return true;
}

EngineThread::EngineThread() : m_shared(std::make_shared<Shared>())
{
    m_thread = std::thread([shared = m_shared] {
        pthread_setname_np(pthread_self(), "rtc-engine");
        g_main_context_push_thread_default(shared->context);
        while (!shared->quit)
            g_main_context_iteration(shared->context, TRUE);
        // Let what was handed over before the stop run, so nothing is leaked.
        while (g_main_context_iteration(shared->context, FALSE)) {
        }
        g_main_context_pop_thread_default(shared->context);
        std::lock_guard lock(shared->mutex);
        shared->finished = true;
        shared->ended.notify_all();
    });
    m_id = m_thread.get_id();
}

EngineThread::~EngineThread()
{
    stop(2000);
}

GMainContext *EngineThread::context() const
{
    return m_shared->context;
}

void EngineThread::invoke(std::function<void()> work)
{
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto *handed = new Work(std::move(work));
    handingOver(handed);
    g_source_set_callback(source, runOnce, handed, deleteWork);
    g_source_attach(source, m_shared->context);
    g_source_unref(source);
}

bool EngineThread::invokeAndWait(std::function<void()> work, int timeoutMs)
{
    struct State
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    invoke([state, work = std::move(work)] {
        work();
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
    });
    std::unique_lock lock(state->mutex);
    return state->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->finished; });
}

GSource *EngineThread::runLater(int delayMs, std::function<bool()> work)
{
    GSource *source = g_timeout_source_new(guint(delayMs));
    auto *handed = new Repeating(std::move(work));
    handingOver(handed);
    g_source_set_callback(source, runRepeating, handed, deleteRepeating);
    g_source_attach(source, m_shared->context);
    return source; // the caller holds the reference
}

bool EngineThread::stop(int timeoutMs)
{
    if (!m_thread.joinable())
        return !m_left;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    invokeAndWait([] {}, timeoutMs);
    m_shared->quit = true;
    g_main_context_wakeup(m_shared->context);
    std::unique_lock lock(m_shared->mutex);
    if (!m_shared->ended.wait_until(lock, deadline, [this] { return m_shared->finished; })) {
        lock.unlock();
        m_left = true;
        LeftBehind &left = leftBehind();
        std::lock_guard registry(left.mutex);
        left.threads.push_back({m_shared, std::move(m_thread)});
        // Post routines run as the application object goes, before any of the libraries' exit clean-up.
        if (!std::exchange(left.waitedAtExit, true))
            qAddPostRoutine(waitBeforeExit);
        qCWarning(lcRtc) << "The engine thread is still in its work; it is left to end by itself";
        return false;
    }
    lock.unlock();
    m_thread.join();
    return true;
}

void cancelSource(GSource *&source)
{
    if (!source)
        return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}
