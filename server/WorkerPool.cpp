/*
 * Runs posted jobs on a fixed set of threads that share one deque, guarded by mutex_ and signalled
 * through wake_. post appends under the lock and wakes one worker, and each worker pops the front
 * and runs it outside the lock. stop sets stopping_, empties the queue and joins the threads,
 * after which post refuses every job.
 */
#include "WorkerPool.h"

#include <algorithm>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

WorkerPool::WorkerPool(std::size_t threadCount, std::size_t queueLimit, const std::string &name, int niceness)
    : queueLimit_(queueLimit)
{
    // With zero threads posted jobs would never run, so at least one is started.
    threadCount = std::max<std::size_t>(threadCount, 1);
    threads_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i)
        threads_.emplace_back([this, name, niceness] { work(name, niceness); });
}

WorkerPool::~WorkerPool()
{
    stop();
}

bool WorkerPool::post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        // Only waiting jobs count toward the limit: with a limit of 4 and 4 queued, the fifth is
        // refused, however many are running.
        if (stopping_ || (queueLimit_ > 0 && jobs_.size() >= queueLimit_))
            return false;
        jobs_.push_back(std::move(job));
    }
    // The lock is released before waking, so the woken worker does not block at once on the mutex.
    wake_.notify_one();
    return true;
}

void WorkerPool::stop()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_all();
    // The dropped jobs are destroyed here, outside the lock: what they hold may post again.
    dropped.clear();
    for (std::thread &thread : threads_) {
        // joinable skips threads a previous stop() already joined, and a stop() from inside a job
        // skips its own thread, which cannot join itself.
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
    }
}

void WorkerPool::work(const std::string &name, int niceness)
{
    if (!name.empty())
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    // On Linux a thread's nice value is its own: this lowers this thread only. Failing it changes nothing else.
    if (niceness > 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness);
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // A stopping pool returns without running anything left, which stop() has already
            // emptied.
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs without the lock, so it may post or stop.
        job();
    }
}
