/*
 * Counts attempts per key in fixed windows, held in one mutex-guarded map of window start and
 * count. allow() restarts a window that has run out, adds an unknown key after making room when
 * the map is full, and counts the attempt unless the limit is reached; succeeded() takes one back;
 * refusedFor() gives a wait only for keys at the limit.
 */
#include "AttemptLimiter.h"

#include <algorithm>

AttemptLimiter::AttemptLimiter(int limit, double windowSeconds, std::size_t maxKeys)
    : limit_(std::max(limit, 1)), windowSeconds_(windowSeconds), maxKeys_(std::max<std::size_t>(maxKeys, 1))
{
}

bool AttemptLimiter::allow(const std::string &key, double nowSeconds)
{
    std::lock_guard lock(mutex_);
    auto found = windows_.find(key);
    // With a 60-second window started at 100, a call at 160 or later begins a fresh window with no
    // attempts.
    if (found != windows_.end() && nowSeconds >= found->second.startSeconds + windowSeconds_)
        found->second = Window{nowSeconds, 0};
    if (found == windows_.end()) {
        if (windows_.size() >= maxKeys_)
            makeRoom(nowSeconds);
        found = windows_.emplace(key, Window{nowSeconds, 0}).first;
    }
    if (found->second.attempts >= limit_)
        return false;
    ++found->second.attempts;
    return true;
}

void AttemptLimiter::succeeded(const std::string &key, bool forgetAll)
{
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(key);
    if (found == windows_.end())
        return;
    // A key whose count drops to zero is removed, so it takes no room.
    if (forgetAll || --found->second.attempts <= 0)
        windows_.erase(found);
}

double AttemptLimiter::refusedFor(const std::string &key, double nowSeconds)
{
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(key);
    if (found == windows_.end() || found->second.attempts < limit_)
        return 0;
    return std::max(0.0, found->second.startSeconds + windowSeconds_ - nowSeconds);
}

std::size_t AttemptLimiter::keyCount()
{
    std::lock_guard lock(mutex_);
    return windows_.size();
}

void AttemptLimiter::makeRoom(double nowSeconds)
{
    std::erase_if(windows_,
                  [&](const auto &entry) { return nowSeconds >= entry.second.startSeconds + windowSeconds_; });
    if (windows_.size() < maxKeys_)
        return;
    const auto oldest = std::min_element(windows_.begin(), windows_.end(), [](const auto &a, const auto &b) {
        return a.second.startSeconds < b.second.startSeconds;
    });
    windows_.erase(oldest);
}
