#include "EngineThread.h"

#include <condition_variable>
#include <glib.h>
#include <memory>
#include <mutex>

namespace {
using Work = std::function<void()>;
using Repeating = std::function<bool()>;

gboolean runOnce(gpointer data)
{
    (*static_cast<Work *>(data))();
    return G_SOURCE_REMOVE;
}

void deleteWork(gpointer data)
{
    delete static_cast<Work *>(data);
}

gboolean runRepeating(gpointer data)
{
    return (*static_cast<Repeating *>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void deleteRepeating(gpointer data)
{
    delete static_cast<Repeating *>(data);
}
} // namespace

EngineThread::EngineThread()
{
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this] {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        // Let what was handed over before the stop run, so nothing is leaked.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
    });
}

EngineThread::~EngineThread()
{
    stop(2000);
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void EngineThread::invoke(std::function<void()> work)
{
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runOnce, new Work(std::move(work)), deleteWork);
    g_source_attach(source, m_context);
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
    g_source_set_callback(source, runRepeating, new Repeating(std::move(work)), deleteRepeating);
    g_source_attach(source, m_context);
    return source; // the caller holds the reference
}

void EngineThread::stop(int timeoutMs)
{
    if (!m_thread.joinable())
        return;
    invokeAndWait([] {}, timeoutMs);
    g_main_loop_quit(m_loop);
    g_main_context_wakeup(m_context);
    m_thread.join();
}

void cancelSource(GSource *&source)
{
    if (!source)
        return;
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
}
