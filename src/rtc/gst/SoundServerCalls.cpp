/*
 * Runs queued calls one by one on a single detached thread, in the order they were handed over.
 * post appends a task, and run appends one that also raises a completion flag, then waits for it
 * up to the timeout. The queue is shared by the object and the thread, so the destructor only
 * marks it closed, and the thread returns once the work left has run.
 */
#include "SoundServerCalls.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct SoundServerCalls::Queue
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;
    bool closed = false;
};

SoundServerCalls::SoundServerCalls() : m_queue(std::make_shared<Queue>())
{
    // The thread keeps the queue: it may outlive this object by the time a stuck call takes.
    std::thread([queue = m_queue] {
        std::unique_lock lock(queue->mutex);
        while (true) {
            // After closing, the thread keeps running tasks and returns only when the queue is
            // empty.
            queue->changed.wait(lock, [&] { return queue->closed || !queue->work.empty(); });
            if (queue->work.empty())
                return;
            std::function<void()> next = std::move(queue->work.front());
            queue->work.pop_front();
            // The lock is released during the call, so a stuck call never blocks post or the
            // destructor.
            lock.unlock();
            next();
            next = nullptr; // what it held goes before the next wait
            lock.lock();
        }
    }).detach();
}

SoundServerCalls::~SoundServerCalls()
{
    std::lock_guard lock(m_queue->mutex);
    m_queue->closed = true;
    m_queue->changed.notify_all();
}

void SoundServerCalls::post(std::function<void()> work)
{
    std::lock_guard lock(m_queue->mutex);
    m_queue->work.push_back(std::move(work));
    m_queue->changed.notify_all();
}

bool SoundServerCalls::run(std::function<void()> work, int timeoutMs)
{
    struct Done
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
    };
    // Shared with the task, so a call that finishes after the wait has timed out still has a flag
    // to set.
    auto done = std::make_shared<Done>();
    post([done, work = std::move(work)] {
        work();
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->finished.notify_all();
    });
    std::unique_lock lock(done->mutex);
    // The predicate covers a task that finished before the wait began and spurious wakeups; a
    // timeout returns false while the task stays queued.
    return done->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done->done; });
}
