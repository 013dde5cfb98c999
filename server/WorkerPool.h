#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A fixed number of threads taking jobs from one queue, first in first out. The queue can be bounded, so that
// work which costs a lot (password hashing) is refused at once rather than queued without end.
// The threads carry `name` (seen in top and /proc) and may run at a lower priority (a positive `niceness`), so
// that work which may wait (hashing) yields the cores to work that answers at once (reading, routing).
// Thread-safe: post() and stop() may be called from any thread, also from a job.
class WorkerPool
{
public:
    // `queueLimit` 0: no bound on waiting jobs.
    WorkerPool(std::size_t threadCount, std::size_t queueLimit = 0, const std::string &name = {}, int niceness = 0);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Queues the job; false (and the job is dropped) when the queue is full or the pool has stopped.
    bool post(std::function<void()> job);
    // Lets the running jobs end and drops the waiting ones; the threads are joined (not from one of them).
    void stop();

    std::size_t threadCount() const { return threads_.size(); }

private:
    void work(const std::string &name, int niceness);

    const std::size_t queueLimit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
