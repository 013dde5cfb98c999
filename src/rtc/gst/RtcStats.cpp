/*
 * Reads webrtcbin's get-stats replies and single RTP source structures into RtpStreamStats, then
 * folds those values into received totals and a worst-case report on what we send.
 * readRtpStreamStats hands every field of a reply to readOne, which keeps only inbound, outbound
 * and remote-inbound entries, while readReceivedSource builds one inbound entry from a source's
 * own structure. sumInboundCounters and worstSentStreams both take the resulting vector. Every
 * counter is read through number(), which accepts integers of any width or a double and gives the
 * caller's fallback for anything else.
 */
#include "RtcStats.h"

#include <algorithm>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

namespace {
// Counters come as signed or unsigned integers of either width, depending on the field and the version.
double number(const GstStructure *s, const char *field, double fallback)
{
    // A missing field takes the fallback, so an absent fraction-lost becomes -1, the header's mark
    // for "not reported yet".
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

// Callback of gst_structure_foreach; returning TRUE keeps the walk going, so a skipped or
// unreadable entry never ends it early. data is the caller's vector.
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
    else if (type == GST_WEBRTC_STATS_OUTBOUND_RTP)
        stats.kind = RtpStreamStats::Kind::Outbound;
    else if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP)
        stats.kind = RtpStreamStats::Kind::RemoteInbound;
    else
        return TRUE;
    // A missing ssrc reads as 0.
    stats.ssrc = quint32(number(s, "ssrc", 0));
    // The RTP source's own counters: in 1.22 the top-level loss of every stream comes from one jitter buffer.
    const GValue *sourceValue = gst_structure_get_value(s, "gst-rtpsource-stats");
    // Without a nested source structure the counters are read from the stream's own structure.
    const GstStructure *source =
        sourceValue && GST_VALUE_HOLDS_STRUCTURE(sourceValue) ? gst_value_get_structure(sourceValue) : s;
    // Negative values are clamped before the unsigned cast, since converting a negative double to
    // an unsigned type is undefined; packetsLost stays signed because a cumulative RTP loss can
    // fall below zero.
    stats.packetsReceived = quint64(std::max(0.0, number(source, "packets-received", 0)));
    stats.packetsLost = qint64(number(source, "packets-lost", 0));
    stats.packetsSent = quint64(std::max(0.0, number(s, "packets-sent", 0)));
    // The value is scaled by 1000 as seconds, so 0.012 becomes 12 ms.
    stats.jitterMs = number(s, "jitter", 0) * 1000.0;
    if (stats.kind == RtpStreamStats::Kind::RemoteInbound) {
        stats.fractionLost = number(s, "fraction-lost", -1);
        const double roundTrip = number(s, "round-trip-time", -1);
        // A missing or negative round trip stays -1; 0.045 becomes 45 ms.
        stats.roundTripMs = roundTrip < 0 ? -1 : roundTrip * 1000.0;
        // Taken from the source structure when there is one, as the loss counters are.
        stats.reportedHighestSeq = quint32(number(source, "rb-exthighestseq", 0));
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

std::optional<RtpStreamStats> readReceivedSource(const GstStructure *sourceStats)
{
    // Starting from "internal, not validated" means any field that is not filled in still ends in
    // nullopt.
    gboolean internal = TRUE;
    gboolean sender = FALSE;
    gboolean validated = FALSE;
    if (!sourceStats ||
        !gst_structure_get(sourceStats, "internal", G_TYPE_BOOLEAN, &internal, "is-sender", G_TYPE_BOOLEAN, &sender,
                           "validated", G_TYPE_BOOLEAN, &validated, nullptr) ||
        internal || !validated)
        return std::nullopt;
    RtpStreamStats stream;
    stream.kind = RtpStreamStats::Kind::Inbound;
    stream.ssrc = quint32(number(sourceStats, "ssrc", 0));
    stream.packetsReceived = quint64(std::max(0.0, number(sourceStats, "packets-received", 0)));
    // A source that only sends control packets (the server's reports on our own streams) receives nothing here.
    if (!sender && stream.packetsReceived == 0)
        return std::nullopt;
    stream.packetsLost = qint64(number(sourceStats, "packets-lost", 0));
    const double clockRate = number(sourceStats, "clock-rate", -1);
    // Jitter here is in clock-rate units: 480 at 48000 Hz gives 10 ms; an unknown or zero clock
    // rate gives 0 rather than a division by it.
    stream.jitterMs = clockRate > 0 ? 1000.0 * number(sourceStats, "jitter", 0) / clockRate : 0;
    return stream;
}

std::optional<InboundCounters> sumInboundCounters(const std::vector<RtpStreamStats> &streams)
{
    // Stays empty until the first inbound stream, so "nothing received" differs from zero
    // counters.
    std::optional<InboundCounters> counters;
    for (const RtpStreamStats &stream : streams) {
        if (stream.kind != RtpStreamStats::Kind::Inbound)
            continue;
        if (!counters)
            counters = InboundCounters{};
        counters->packetsReceived += stream.packetsReceived;
        counters->packetsLost += stream.packetsLost;
        // Jitter is the worst stream's value, not a sum.
        counters->jitterMs = std::max(counters->jitterMs, stream.jitterMs);
    }
    return counters;
}

SentStreamsReport worstSentStreams(const std::vector<RtpStreamStats> &streams, const std::set<quint32> &ssrcs)
{
    SentStreamsReport report;
    for (const RtpStreamStats &stream : streams) {
        // Streams whose ssrc is not in the set are ignored whatever their kind.
        if (!ssrcs.count(stream.ssrc))
            continue;
        if (stream.kind == RtpStreamStats::Kind::Outbound) {
            report.packetsSent += stream.packetsSent;
        } else if (stream.kind == RtpStreamStats::Kind::RemoteInbound) {
            // Unreported streams carry -1 and cannot lower the maximum: 0.02 and -1 give 0.02; all
            // unreported leaves -1.
            report.fractionLost = std::max(report.fractionLost, stream.fractionLost);
            report.roundTripMs = std::max(report.roundTripMs, stream.roundTripMs);
            // value_or(0) turns "none" into the first report's number; reports of 1000 and 2500
            // give 3500.
            report.reportedProgress = report.reportedProgress.value_or(0) + stream.reportedHighestSeq;
        }
    }
    return report;
}
