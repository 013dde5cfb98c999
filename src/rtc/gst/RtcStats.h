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
        RemoteInbound, // the receiver report on a stream we send
    };
    Kind kind = Kind::Inbound;
    quint32 ssrc = 0;
    quint64 packetsReceived = 0;
    qint64 packetsLost = 0;
    double jitterMs = 0;
    double fractionLost = -1; // remote inbound only; negative when not reported yet
    double roundTripMs = -1;  // remote inbound only; negative when not measured yet
};

// The inbound and remote-inbound streams of a get-stats reply; others are left out.
std::vector<RtpStreamStats> readRtpStreamStats(const GstStructure *reply);

// The received streams' counters summed (the largest jitter); none when no stream is received yet.
std::optional<InboundCounters> sumInboundCounters(const std::vector<RtpStreamStats> &streams);

// The worst that the receiver reports say of the streams we send with these ssrcs (other streams may be
// mislabelled); negative where nothing was reported yet.
struct SentStreamsReport
{
    double fractionLost = -1;
    double roundTripMs = -1;
};
SentStreamsReport worstSentStreams(const std::vector<RtpStreamStats> &streams, const std::set<quint32> &ssrcs);
