/*
 * Supplies the time of day in seconds as a double, taken from a replaceable source or else from
 * the system clock. Two helpers turn such times into what the lesson clocks need: the whole
 * minutes left, and the delay until the next whole second counted from an anchor.
 */
#include "Clock.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
std::function<double()> &source()
{
    // A function-local static, so the source exists from its first use. It stays empty until
    // setSource is called, and empty means the system clock.
    static std::function<double()> current;
    return current;
}
} // namespace

double Clock::now()
{
    if (source())
        return source()();
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void Clock::setSource(std::function<double()> newSource)
{
    source() = std::move(newSource);
}

int Clock::minutesLeft(double end, double now)
{
    // Adding 59 before dividing rounds up, and trunc then cuts toward zero. With 61 s left: 120/60
    // gives 2. With 60 s: 119/60 gives 1. With 0.5 s: 59.5/60 gives 0. A NaN input or a negative
    // result gives 0, and huge values are clamped to the int maximum.
    const double minutes = std::trunc((end - now + 59) / 60);
    if (std::isnan(minutes) || minutes < 0)
        return 0;
    return minutes >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(minutes);
}

int Clock::msUntilNextSecond(double anchor, double now)
{
    // Aim a little past the turn: a timer that fires a millisecond early must not show the old second again.
    constexpr int kMarginMs = 5;
    const double sinceAnchor = now - anchor;
    if (!std::isfinite(sinceAnchor))
        return 1000 + kMarginMs;
    // The fraction is how far past its last whole second the anchor-relative time is. With anchor
    // 10.0 and now 12.3 the fraction is 0.3, giving 700 ms and 705 ms in all. Rounding can make
    // the result 0, which is replaced by a full second.
    double fraction = sinceAnchor - std::floor(sinceAnchor);
    int untilTurnMs = int(std::ceil((1.0 - fraction) * 1000.0));
    if (untilTurnMs <= 0)
        untilTurnMs = 1000;
    return std::min(untilTurnMs, 1000) + kMarginMs;
}
