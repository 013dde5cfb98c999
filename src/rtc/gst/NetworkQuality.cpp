#include "NetworkQuality.h"

#include <algorithm>
#include <array>

namespace {
unsigned level(double value, const std::array<double, 4> &limits)
{
    unsigned result = 1;
    for (const double limit : limits) {
        if (value >= limit)
            ++result;
    }
    return result;
}
} // namespace

unsigned networkQualityLevel(double lossPercent, double roundTripMs, double jitterMs)
{
    const unsigned worst = std::max({level(lossPercent, {1, 3, 8, 15}), level(roundTripMs, {100, 200, 400, 800}),
                                     level(jitterMs, {20, 40, 80, 150})});
    return std::min(worst, 5u);
}
