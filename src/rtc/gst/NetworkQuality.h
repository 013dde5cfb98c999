#pragma once

// Pure: network quality levels (RtcQuality: 0 unknown, 1 excellent .. 5 very bad, 6 down) from what the
// statistics windows measured, who each measure belongs to, and the smoothing that keeps one burst from
// flickering the icons.

#include <QtGlobal>
#include <deque>
#include <map>
#include <optional>

// level(x, limits) = 1 + the number of limits that x is not below; the worst of loss, round trip and jitter.
unsigned networkQualityLevel(double lossPercent, double roundTripMs, double jitterMs);

// What a connection's receiving side had counted so far, summed over one participant's streams.
struct InboundCounters
{
    quint64 packetsReceived = 0;
    // Missing from the streams as they came: a packet had back from a retransmission came on a stream of its own
    // and is counted here all the same.
    qint64 packetsLost = 0;
    double jitterMs = 0; // the largest of the streams' jitters
};

// What one window of a participant's received streams showed.
struct ReceivedWindow
{
    enum class State
    {
        Unknown,  // no stream yet, the first window, or stopped for one window
        Measured, // packets came
        Down,     // nothing came for two windows
    };
    State state = State::Unknown;
    double lossPercent = 0; // of the packets sent our way, before retransmissions repaired any
    double jitterMs = 0;
    quint64 packets = 0; // sent our way in the window (received and lost); 0 when not counted
};

// One participant's received streams, window after window, from the counters' deltas against the previous
// window.
class InboundQualityWindow
{
public:
    static constexpr int StalledWindowsForDown = 2;

    // counters: none when the connection has no received stream yet.
    ReceivedWindow next(const std::optional<InboundCounters> &counters);
    int stalledWindows() const { return m_stalled; }

private:
    std::optional<InboundCounters> m_previous;
    int m_stalled = 0;
};

// A received window on its own, with the round trip of the same path (negative when unknown).
unsigned receivedQualityLevel(const ReceivedWindow &window, double roundTripMs);

// Our sending side: the receiver report's fraction lost (0..1) and the round trip; unknown when the server
// has not reported yet (fractionLost negative).
unsigned outboundQualityLevel(double fractionLost, double roundTripMs);

// One window's levels, each given to the path it measures. Through a forwarding server every participant's
// streams reach us over the same last stretch: loss that all of them show is lost on our way from the server,
// what one shows beyond that is lost on its sender's way to the server, and what the server reports of our
// own streams is our way to it. A window's loss is a count over a few dozen packets: only what one shows beyond
// the common loss and the counts' sampling error is its sender's. With one participant nothing tells the two
// stretches apart, and its loss is its sender's.
struct QualityAttribution
{
    unsigned sending = 0;                // our way to the server
    unsigned receiving = 0;              // our way from the server
    std::map<quint64, unsigned> remotes; // each participant's way to the server, by uid
};
QualityAttribution attributeQuality(double sentFractionLost, double roundTripMs,
                                    const std::map<quint64, ReceivedWindow> &received);

// What the Opus encoder sizes its in-band FEC for: the loss the server reports of our packets, in whole
// percent rounded up.
int fecLossPercent(double sentFractionLost);

// Whether the server still receives what we send: the highest sequence numbers of its reports move on while
// we send. Nothing is judged before its first report or while we send nothing.
class SentProgressWindow
{
public:
    // The server reports every second or so; a busy machine can hold one back for a few.
    static constexpr int StalledWindowsForBroken = 3;

    // reportedProgress: the sum of the highest sequence numbers the server reported, none before any report.
    // True from the third window in a row that we sent and the reports stood still.
    bool next(quint64 packetsSent, std::optional<quint64> reportedProgress);

private:
    std::optional<quint64> m_sent;
    std::optional<quint64> m_reported;
    int m_stalled = 0;
};

// The reported level: the median of the last three windows, so a single bad (or good) window does not show;
// unknown and down are reported at once, and start the history afresh.
class QualitySmoother
{
public:
    unsigned next(unsigned level);

private:
    std::deque<unsigned> m_recent;
};
