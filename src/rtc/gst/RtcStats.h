#pragma once

// Engine thread. What webrtcbin's "get-stats" says of one connection's RTP streams, read into plain values.

#include "NetworkQuality.h"

#include <QtGlobal>
#include <optional>
#include <set>
#include <vector>

typedef struct _GstStructure GstStructure;

struct RtpStreamStats
{
    enum class Kind
    {
        Inbound,       // a stream we receive
        Outbound,      // a stream we send
        RemoteInbound, // the receiver report on a stream we send
    };
    Kind kind = Kind::Inbound;
    quint32 ssrc = 0;
    quint64 packetsReceived = 0;
    qint64 packetsLost = 0;
    double jitterMs = 0;
    quint64 packetsSent = 0;        // outbound only
    double fractionLost = -1;       // remote inbound only; negative when not reported yet
    double roundTripMs = -1;        // remote inbound only; negative when not measured yet
    quint32 reportedHighestSeq = 0; // remote inbound only: the highest sequence number the receiver has had
};

// The inbound and remote-inbound streams of a get-stats reply; others are left out.
std::vector<RtpStreamStats> readRtpStreamStats(const GstStructure *reply);

// A remote RTP source's "stats" structure as a received stream; none for our own sources, sources that send
// nothing and sources not validated yet.
std::optional<RtpStreamStats> readReceivedSource(const GstStructure *sourceStats);

// The received streams' counters summed (the largest jitter); none when no stream is received yet.
std::optional<InboundCounters> sumInboundCounters(const std::vector<RtpStreamStats> &streams);

// The worst that the receiver reports say of the streams we send with these ssrcs (other streams may be
// mislabelled); negative where nothing was reported yet. With it, what shows whether the server still
// receives us: the packets we sent, and the sum of the highest sequence numbers it reported.
struct SentStreamsReport
{
    double fractionLost = -1;
    double roundTripMs = -1;
    quint64 packetsSent = 0;
    std::optional<quint64> reportedProgress; // none before the first report
};
SentStreamsReport worstSentStreams(const std::vector<RtpStreamStats> &streams, const std::set<quint32> &ssrcs);
