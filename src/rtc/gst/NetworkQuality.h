#pragma once

// Pure: network quality levels (RtcQuality: 0 unknown, 1 excellent .. 5 very bad, 6 down) from what the
// statistics windows measured, and the smoothing that keeps one burst from flickering the icons.

#include <QtGlobal>
#include <deque>
#include <optional>

// level(x, limits) = 1 + the number of limits that x is not below; the worst of loss, round trip and jitter.
unsigned networkQualityLevel(double lossPercent, double roundTripMs, double jitterMs);

// What a connection's receiving side had counted so far, summed over one participant's streams.
struct InboundCounters
{
    quint64 packetsReceived = 0;
    qint64 packetsLost = 0;
    double jitterMs = 0; // the largest of the streams' jitters
};

// One participant's received streams, window after window: the level of each window from the counters'
// deltas against the previous one. The first window is unknown; a participant whose packets stopped for
// two windows is down.
class InboundQualityWindow
{
public:
    static constexpr int StalledWindowsForDown = 2;

    // counters: none when the connection has no received stream yet. roundTripMs: our publisher's round
    // trip on the same path (a receive-only connection has none); negative when unknown.
    unsigned next(const std::optional<InboundCounters> &counters, double roundTripMs);
    int stalledWindows() const { return m_stalled; }

private:
    std::optional<InboundCounters> m_previous;
    int m_stalled = 0;
};

// Our sending side: the receiver report's fraction lost (0..1) and the round trip; unknown when the server
// has not reported yet (fractionLost negative).
unsigned outboundQualityLevel(double fractionLost, double roundTripMs);

// The reported level: the median of the last three windows, so a single bad (or good) window does not show;
// unknown and down are reported at once, and start the history afresh.
class QualitySmoother
{
public:
    unsigned next(unsigned level);

private:
    std::deque<unsigned> m_recent;
};
