#pragma once

// Engine thread. What webrtcbin's "get-stats" says of one connection's RTP streams, read into plain values.

#include <QtGlobal>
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
