#include "QualityMonitor.h"

#include "EngineThread.h"
#include "RtcEngineKit.h"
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
    cancelSource(m_pingDeadline);
}

void QualityMonitor::sample()
{
    const Connections connections = m_callbacks.connections();
    // A round whose replies did not all come (a connection stopped meanwhile) is left behind.
    auto round = std::make_shared<Round>();
    m_round = round;
    round->publishing = connections.publisher != nullptr;
    round->pending = int(round->publishing) + int(connections.subscribers.size());
    if (round->pending == 0)
        return;
    const std::weak_ptr<int> alive = m_alive;
    const auto replied = [this, alive, round] {
        if (alive.lock() && --round->pending == 0 && round == m_round)
            conclude(*round);
    };
    if (connections.publisher) {
        connections.publisher->requestStats(
            [round, replied, ssrcs = connections.publishedSsrcs](const std::vector<RtpStreamStats> &streams) {
                round->sent = worstSentStreams(streams, ssrcs);
                replied();
            });
    }
    for (const auto &[uid, connection] : connections.subscribers) {
        connection->requestStats([round, replied, uid = uid](const std::vector<RtpStreamStats> &streams) {
            round->received[uid] = sumInboundCounters(streams);
            replied();
        });
    }
}

void QualityMonitor::conclude(const Round &round)
{
    // Participants that left take their history with them.
    for (auto it = m_remotes.begin(); it != m_remotes.end();) {
        if (round.received.count(it->first))
            ++it;
        else
            it = m_remotes.erase(it);
    }
    std::map<quint64, ReceivedWindow> windows;
    for (const auto &[uid, counters] : round.received)
        windows[uid] = m_remotes[uid].window.next(counters);

    const QualityAttribution attribution = attributeQuality(round.sent.fractionLost, round.sent.roundTripMs, windows);
    for (const auto &[uid, level] : attribution.remotes) {
        // What we receive of a participant is all we know of its path: both directions get it.
        const unsigned smoothed = m_remotes[uid].smoother.next(level);
        m_callbacks.quality(uid, smoothed, smoothed);
    }
    m_callbacks.quality(0, m_sending.next(attribution.sending), m_receiving.next(attribution.receiving));
    if (round.sent.fractionLost >= 0)
        m_callbacks.sentLoss(round.sent.fractionLost);

    if (round.publishing && m_progress.next(round.sent.packetsSent, round.sent.reportedProgress)) {
        broken();
        return;
    }
    const bool allStopped =
        !m_remotes.empty() && std::all_of(m_remotes.begin(), m_remotes.end(), [](const auto &entry) {
            return entry.second.window.stalledWindows() >= InboundQualityWindow::StalledWindowsForDown;
        });
    if (allStopped)
        checkSignalling();
}

void QualityMonitor::checkSignalling()
{
    if (m_pingDeadline)
        return; // asked already
    // Every participant stopped at once: either all of them went quiet, or our way from the server broke.
    // The signalling tells the two apart; an answer that does not come within a window means the latter.
    m_pingDeadline = m_thread.runLater(WindowMs, [this] {
        // Ours to release; the loop keeps the source alive until this returns.
        GSource *done = std::exchange(m_pingDeadline, nullptr);
        broken();
        cancelSource(done);
        return false;
    });
    const std::weak_ptr<int> alive = m_alive;
    m_callbacks.pingSignalling([this, alive](bool answered) {
        if (!alive.lock() || !m_pingDeadline)
            return;
        cancelSource(m_pingDeadline);
        if (!answered)
            broken();
    });
}

void QualityMonitor::broken()
{
    if (m_brokenReported)
        return;
    m_brokenReported = true;
    m_callbacks.connectionBroken();
}
