#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

// Failed attempts per key (an account, a client address) in fixed windows: a key's first attempt opens a window
// of `windowSeconds`, and once `limit` attempts in it failed, the key is refused until the window is over.
// An attempt counts as failed from the moment it is allowed, so many at once cannot all slip through before the
// first fails; succeeded() takes it back. At most `maxKeys` keys are kept: over that, the windows that are over
// go first, then the oldest.
// Thread-safe.
class AttemptLimiter
{
public:
    AttemptLimiter(int limit, double windowSeconds, std::size_t maxKeys = 20000);

    // False when the key is refused now; else the attempt is counted.
    bool allow(const std::string &key, double nowSeconds);
    // The attempt allowed last for this key succeeded; `forgetAll` clears the key's failures too.
    void succeeded(const std::string &key, bool forgetAll);
    // Seconds until the key is allowed again; 0 when it is.
    double refusedFor(const std::string &key, double nowSeconds);

    std::size_t keyCount();

private:
    struct Window
    {
        double startSeconds = 0;
        int attempts = 0;
    };
    void makeRoom(double nowSeconds);

    const int limit_;
    const double windowSeconds_;
    const std::size_t maxKeys_;
    std::mutex mutex_;
    std::unordered_map<std::string, Window> windows_;
};
