/*
 * Turns RTP statistics into quality levels, where a higher level is worse and networkQualityLevel
 * caps them at 5. InboundQualityWindow turns successive cumulative receive counters into
 * per-window loss and jitter. receivedQualityLevel grades such a window and outboundQualityLevel
 * grades a sender's loss report. attributeQuality splits the losses seen on several remote streams
 * into a stretch common to all of them, charged to our reception, and what each remote adds.
 * SentProgressWindow detects sending that the server's reports stop confirming, and
 * QualitySmoother damps the levels with a median of three.
 */
#include "NetworkQuality.h"

#include "RtcEngineKit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {
unsigned level(double value, const std::array<double, 4> &limits)
{
    // Starts at 1 and rises by one for each limit reached: 5 against 1, 3, 8, 15 gives 3, and
    // anything at or beyond the last limit gives 5.
    unsigned result = 1;
    for (const double limit : limits) {
        if (value >= limit)
            ++result;
    }
    return result;
}

// The standard error of the difference between two windows' loss, each a share of the packets it counted (the
// binomial sampling error); 0 when a window did not count its packets.
double lossDifferenceErrorPercent(const ReceivedWindow &a, const ReceivedWindow &b)
{
    if (a.packets == 0 || b.packets == 0)
        return 0;
    const auto variance = [](const ReceivedWindow &w) {
        const double share = w.lossPercent / 100.0;
        return share * (1.0 - share) / double(w.packets);
    };
    // For example, 5% and 1% loss over 400 packets each give about 1.2 percentage points.
    return 100.0 * std::sqrt(variance(a) + variance(b));
}
} // namespace

unsigned networkQualityLevel(double lossPercent, double roundTripMs, double jitterMs)
{
    // The worst of loss, round trip and jitter decides.
    const unsigned worst = std::max({level(lossPercent, {1, 3, 8, 15}), level(roundTripMs, {100, 200, 400, 800}),
                                     level(jitterMs, {20, 40, 80, 150})});
    return std::min(worst, 5u);
}

ReceivedWindow InboundQualityWindow::next(const std::optional<InboundCounters> &counters)
{
    // Without counters the history is forgotten, so the next counters only set a new baseline.
    if (!counters) {
        m_previous.reset();
        m_stalled = 0;
        return {};
    }
    const std::optional<InboundCounters> previous = std::exchange(m_previous, counters);
    // The first counters only set the baseline.
    if (!previous)
        return {};
    // Counters restart when a stream is made again; such a window says nothing.
    if (counters->packetsReceived < previous->packetsReceived)
        return {};
    // 1000 received and 10 lost before, 1095 and 15 now: 95 received and 5 lost make 100 packets
    // at 5% loss. Jitter is the current value, not a difference.
    const quint64 received = counters->packetsReceived - previous->packetsReceived;
    // Windows without a single new packet count towards Down once StalledWindowsForDown of them
    // come in a row.
    if (received == 0) {
        ++m_stalled;
        ReceivedWindow stalled;
        if (m_stalled >= StalledWindowsForDown)
            stalled.state = ReceivedWindow::State::Down;
        return stalled;
    }
    m_stalled = 0;
    // A lost count that went down is taken as no loss.
    const qint64 lost = std::max<qint64>(0, counters->packetsLost - previous->packetsLost);
    ReceivedWindow window;
    window.state = ReceivedWindow::State::Measured;
    window.packets = received + quint64(lost);
    window.lossPercent = 100.0 * double(lost) / double(window.packets);
    window.jitterMs = counters->jitterMs;
    return window;
}

unsigned receivedQualityLevel(const ReceivedWindow &window, double roundTripMs)
{
    switch (window.state) {
    case ReceivedWindow::State::Unknown:
        return RtcQualityUnknown;
    case ReceivedWindow::State::Down:
        return RtcQualityDown;
    case ReceivedWindow::State::Measured:
        break;
    }
    return networkQualityLevel(window.lossPercent, std::max(0.0, roundTripMs), window.jitterMs);
}

unsigned outboundQualityLevel(double fractionLost, double roundTripMs)
{
    // A negative fraction gives unknown. Otherwise only loss and round trip count, since jitter is
    // passed as 0: a fraction of 0.05 is 5% loss, which is level 3.
    if (fractionLost < 0)
        return RtcQualityUnknown;
    return networkQualityLevel(100.0 * fractionLost, std::max(0.0, roundTripMs), 0);
}

QualityAttribution attributeQuality(double sentFractionLost, double roundTripMs,
                                    const std::map<quint64, ReceivedWindow> &received)
{
    std::vector<const ReceivedWindow *> measured;
    for (const auto &[uid, window] : received) {
        if (window.state == ReceivedWindow::State::Measured)
            measured.push_back(&window);
    }
    // What the least affected stream shows, every stream shows: the common stretch. A single stream cannot
    // be compared with anything.
    const ReceivedWindow *leastLoss = nullptr;
    double commonLoss = 0;
    double commonJitter = 0;
    if (measured.size() >= 2) {
        leastLoss = *std::min_element(measured.begin(), measured.end(),
                                      [](auto a, auto b) { return a->lossPercent < b->lossPercent; });
        commonLoss = leastLoss->lossPercent;
        commonJitter = (*std::min_element(measured.begin(), measured.end(), [](auto a, auto b) {
                           return a->jitterMs < b->jitterMs;
                       }))->jitterMs;
    }

    QualityAttribution attribution;
    attribution.sending = outboundQualityLevel(sentFractionLost, roundTripMs);
    // Our reception is graded by the common stretch alone; with a single measured stream that is 0
    // loss and 0 jitter, so only the round trip counts.
    attribution.receiving = measured.empty()
                                ? unsigned(RtcQualityUnknown)
                                : networkQualityLevel(commonLoss, std::max(0.0, roundTripMs), commonJitter);
    for (const auto &[uid, window] : received) {
        ReceivedWindow own = window;
        if (own.state == ReceivedWindow::State::Measured) {
            // Take streams at 2%, 2.5% and 10% loss over 1000 packets each, so the common loss is
            // 2%. The 10% stream has an error of about 1.05 points, leaving 8.95%, and removing
            // the common 2% leaves about 7.1% of its own. The 2.5% stream falls back to the common
            // 2%, and so to 0%.
            const double beyondChance =
                leastLoss ? std::max(commonLoss, window.lossPercent - lossDifferenceErrorPercent(window, *leastLoss))
                          : window.lossPercent;
            // Losses on two stretches one after the other: what arrives is what both let through.
            own.lossPercent = 100.0 * std::max(0.0, 1.0 - (1.0 - beyondChance / 100.0) / (1.0 - commonLoss / 100.0));
            // Only the jitter above the smallest one is the stream's own.
            own.jitterMs = std::max(0.0, window.jitterMs - commonJitter);
        }
        // Our round trip is not the sender's.
        attribution.remotes[uid] = receivedQualityLevel(own, -1);
    }
    return attribution;
}

int fecLossPercent(double sentFractionLost)
{
    // Rounds up to whole percent, capped at 100. The small epsilon keeps a product that is whole
    // up to rounding error, such as 0.07 giving 7.000000000000001, at 7 rather than 8; 0.051 gives
    // 6.
    return sentFractionLost <= 0 ? 0 : std::min(100, int(std::ceil(100.0 * sentFractionLost - 1e-9)));
}

bool SentProgressWindow::next(quint64 packetsSent, std::optional<quint64> reportedProgress)
{
    // A stall is a window in which we sent more packets after a report had been seen, while no
    // newer report moved; a missing report counts as not moved, and before the first report
    // nothing can stall.
    const bool sent = m_sent && packetsSent > *m_sent;
    const bool reportsMoved = reportedProgress && m_reported && *reportedProgress != *m_reported;
    if (sent && m_reported && !reportsMoved)
        ++m_stalled;
    else
        m_stalled = 0;
    m_sent = packetsSent;
    if (reportedProgress)
        m_reported = reportedProgress;
    // Broken once StalledWindowsForBroken such windows come in a row.
    return m_stalled >= StalledWindowsForBroken;
}

unsigned QualitySmoother::next(unsigned level)
{
    // Unknown and down pass through and restart the history.
    if (level == RtcQualityUnknown || level == RtcQualityDown) {
        m_recent.clear();
        return level;
    }
    m_recent.push_back(level);
    if (m_recent.size() > 3)
        m_recent.pop_front();
    // The median of the last three levels: 1, 4, 4 gives 4 and 1, 4, 1 gives 1; with only two
    // levels the lower one is taken, so 1 and 4 give 1.
    std::vector<unsigned> sorted(m_recent.begin(), m_recent.end());
    std::sort(sorted.begin(), sorted.end());
    // With two windows, the better one: a burst right at the start shows only once it lasts.
    return sorted.size() == 2 ? sorted.front() : sorted[sorted.size() / 2];
}
