#include "RtcStats.h"

#include <algorithm>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

namespace {
// Counters come as signed or unsigned integers of either width, depending on the field and the version.
double number(const GstStructure *s, const char *field, double fallback)
{
    const GValue *value = gst_structure_get_value(s, field);
    if (!value)
        return fallback;
    switch (G_VALUE_TYPE(value)) {
    case G_TYPE_INT:
        return g_value_get_int(value);
    case G_TYPE_UINT:
        return g_value_get_uint(value);
    case G_TYPE_INT64:
        return double(g_value_get_int64(value));
    case G_TYPE_UINT64:
        return double(g_value_get_uint64(value));
    case G_TYPE_DOUBLE:
        return g_value_get_double(value);
    default:
        return fallback;
    }
}

gboolean readOne(GQuark, const GValue *value, gpointer data)
{
    if (!GST_VALUE_HOLDS_STRUCTURE(value))
        return TRUE;
    const GstStructure *s = gst_value_get_structure(value);
    GstWebRTCStatsType type;
    if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr))
        return TRUE;
    RtpStreamStats stats;
    if (type == GST_WEBRTC_STATS_INBOUND_RTP)
        stats.kind = RtpStreamStats::Kind::Inbound;
    else if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP)
        stats.kind = RtpStreamStats::Kind::RemoteInbound;
    else
        return TRUE;
    stats.ssrc = quint32(number(s, "ssrc", 0));
    stats.packetsReceived = quint64(std::max(0.0, number(s, "packets-received", 0)));
    stats.packetsLost = qint64(number(s, "packets-lost", 0));
    stats.jitterMs = number(s, "jitter", 0) * 1000.0;
    if (stats.kind == RtpStreamStats::Kind::RemoteInbound) {
        stats.fractionLost = number(s, "fraction-lost", -1);
        const double roundTrip = number(s, "round-trip-time", -1);
        stats.roundTripMs = roundTrip < 0 ? -1 : roundTrip * 1000.0;
    }
    static_cast<std::vector<RtpStreamStats> *>(data)->push_back(stats);
    return TRUE;
}
} // namespace

std::vector<RtpStreamStats> readRtpStreamStats(const GstStructure *reply)
{
    std::vector<RtpStreamStats> streams;
    if (reply)
        gst_structure_foreach(reply, &readOne, &streams);
    return streams;
}

std::optional<InboundCounters> sumInboundCounters(const std::vector<RtpStreamStats> &streams)
{
    std::optional<InboundCounters> counters;
    for (const RtpStreamStats &stream : streams) {
        if (stream.kind != RtpStreamStats::Kind::Inbound)
            continue;
        if (!counters)
            counters = InboundCounters{};
        counters->packetsReceived += stream.packetsReceived;
        counters->packetsLost += stream.packetsLost;
        counters->jitterMs = std::max(counters->jitterMs, stream.jitterMs);
    }
    return counters;
}

SentStreamsReport worstSentStreams(const std::vector<RtpStreamStats> &streams, const std::set<quint32> &ssrcs)
{
    SentStreamsReport report;
    for (const RtpStreamStats &stream : streams) {
        if (stream.kind != RtpStreamStats::Kind::RemoteInbound || !ssrcs.count(stream.ssrc))
            continue;
        report.fractionLost = std::max(report.fractionLost, stream.fractionLost);
        report.roundTripMs = std::max(report.roundTripMs, stream.roundTripMs);
    }
    return report;
}
