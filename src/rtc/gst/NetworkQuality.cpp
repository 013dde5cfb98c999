#include "NetworkQuality.h"

#include "RtcEngineKit.h"

#include <algorithm>
#include <array>
#include <vector>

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

unsigned InboundQualityWindow::next(const std::optional<InboundCounters> &counters, double roundTripMs)
{
    if (!counters) {
        m_previous.reset();
        m_stalled = 0;
        return RtcQualityUnknown;
    }
    const std::optional<InboundCounters> previous = std::exchange(m_previous, counters);
    if (!previous)
        return RtcQualityUnknown;
    // Counters restart when a stream is made again; such a window says nothing.
    if (counters->packetsReceived < previous->packetsReceived)
        return RtcQualityUnknown;
    const quint64 received = counters->packetsReceived - previous->packetsReceived;
    const qint64 lost = std::max<qint64>(0, counters->packetsLost - previous->packetsLost);
    if (received == 0) {
        ++m_stalled;
        return m_stalled >= StalledWindowsForDown ? unsigned(RtcQualityDown) : unsigned(RtcQualityUnknown);
    }
    m_stalled = 0;
    const double lossPercent = 100.0 * double(lost) / double(received + quint64(lost));
    return networkQualityLevel(lossPercent, std::max(0.0, roundTripMs), counters->jitterMs);
}

unsigned outboundQualityLevel(double fractionLost, double roundTripMs)
{
    if (fractionLost < 0)
        return RtcQualityUnknown;
    return networkQualityLevel(100.0 * fractionLost, std::max(0.0, roundTripMs), 0);
}

unsigned QualitySmoother::next(unsigned level)
{
    if (level == RtcQualityUnknown || level == RtcQualityDown) {
        m_recent.clear();
        return level;
    }
    m_recent.push_back(level);
    if (m_recent.size() > 3)
        m_recent.pop_front();
    std::vector<unsigned> sorted(m_recent.begin(), m_recent.end());
    std::sort(sorted.begin(), sorted.end());
    // With two windows, the better one: a burst right at the start shows only once it lasts.
    return sorted.size() == 2 ? sorted.front() : sorted[sorted.size() / 2];
}
