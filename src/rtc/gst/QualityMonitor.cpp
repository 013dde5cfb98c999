#include "QualityMonitor.h"

#include "EngineThread.h"
#include "RtcEngineKit.h"
#include "RtcStats.h"
#include "WebRtcConnection.h"

#include <algorithm>

QualityMonitor::QualityMonitor(EngineThread &thread, Callbacks callbacks)
    : m_thread(thread), m_callbacks(std::move(callbacks))
{
    m_timer = m_thread.runLater(WindowMs, [this] {
        sample();
        return true;
    });
}

QualityMonitor::~QualityMonitor()
{
    cancelSource(m_timer);
}

void QualityMonitor::sample()
{
    const Connections connections = m_callbacks.connections();
    // Participants that left take their history with them.
    for (auto it = m_remotes.begin(); it != m_remotes.end();) {
        if (connections.subscribers.count(it->first))
            ++it;
        else
            it = m_remotes.erase(it);
    }
    // A reply never comes for a connection stopped meanwhile, and none after this monitor was destroyed:
    // the connections stop before it.
    if (connections.publisher) {
        connections.publisher->requestStats(
            [this, ssrcs = connections.publishedSsrcs](const std::vector<RtpStreamStats> &streams) {
                const SentStreamsReport report = worstSentStreams(streams, ssrcs);
                const double fractionLost = report.fractionLost;
                const double roundTrip = report.roundTripMs;
                m_roundTripMs = roundTrip;
                unsigned receiving = RtcQualityUnknown;
                for (const auto &[uid, remote] : m_remotes)
                    receiving = std::max(receiving, remote.level);
                m_callbacks.quality(0, m_sending.next(outboundQualityLevel(fractionLost, roundTrip)), receiving);
            });
    }
    for (const auto &[uid, connection] : connections.subscribers) {
        connection->requestStats([this, uid = uid](const std::vector<RtpStreamStats> &streams) {
            const std::optional<InboundCounters> counters = sumInboundCounters(streams);
            Remote &remote = m_remotes[uid];
            remote.level = remote.smoother.next(remote.window.next(counters, m_roundTripMs));
            // What we receive of a participant is all we know of its path: both directions get it.
            m_callbacks.quality(uid, remote.level, remote.level);

            const bool allStopped =
                !m_remotes.empty() && std::all_of(m_remotes.begin(), m_remotes.end(), [](const auto &entry) {
                    return entry.second.window.stalledWindows() >= InboundQualityWindow::StalledWindowsForDown;
                });
            if (allStopped && !m_stopReported) {
                m_stopReported = true;
                m_callbacks.receivingStopped();
            }
        });
    }
}
