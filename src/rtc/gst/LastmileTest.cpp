/*
 * Measures the network before a class by sending our own media through the media server's echo
 * plugin and back. The constructor starts a publisher with echo on and opens a session of its own.
 * Once the plugin is attached, attached() wires ICE candidates both ways and exchanges offer and
 * answer, after which measure() runs every SampleIntervalMs and reports a smoothed quality. Until
 * echoed packets arrive, a watchdog reports down every FirstAnswerTimeoutMs; after fail(), every
 * sample is down.
 */
#include "LastmileTest.h"

#include "EngineThread.h"
#include "JanusSession.h"
#include "Logging.h"
#include "RtcEngineKit.h"
#include "RtcStats.h"

#include <glib.h>

LastmileTest::LastmileTest(EngineThread &thread, const QString &url, const QString &apiSecret,
                           const Publisher::Media &media, GstElement *videoSource, GstElement *audioSource,
                           std::function<void(unsigned)> sample)
    : m_thread(thread), m_sample(std::move(sample))
{
    // Repeats every FirstAnswerTimeoutMs but stays quiet once echoed packets have come back, or
    // after fail(), which reports down itself.
    m_watchdog = m_thread.runLater(FirstAnswerTimeoutMs, [this] {
        if (!m_answered && !m_failed)
            m_sample(RtcQualityDown);
        return true;
    });
    Publisher::Media echoed = media;
    echoed.echo = true;
    m_connection = std::make_unique<Publisher>(thread, echoed, videoSource, audioSource, VideoFrameSink::Callbacks{});
    // Failing here leaves m_session null, so no server session is opened.
    if (!m_connection->isBuilt() || !m_connection->play()) {
        fail(QStringLiteral("the test media could not start"));
        return;
    }
    m_session = std::make_unique<JanusSession>(thread, url, apiSecret);
    m_session->open(
        [this](bool ok, const QString &reason) {
            if (!ok) {
                fail(reason);
                return;
            }
            m_session->attach(
                QString::fromLatin1(Janus::EchoTestPlugin),
                [this](const Janus::Message &event) {
                    // Only trickle events matter: they carry the server's candidates to the
                    // connection.
                    if (event.kind == QLatin1String("trickle"))
                        m_connection->addRemoteCandidate(event.candidate.value(QStringLiteral("sdpMLineIndex")).toInt(),
                                                         event.candidate.value(QStringLiteral("candidate")).toString());
                },
                [this](quint64 handle, const Janus::Message &) { attached(handle); });
        },
        [this] { fail(QStringLiteral("the media server closed the session")); });
}

LastmileTest::~LastmileTest()
{
    // The timers stop first so no sample runs during teardown; the session is reset only after the
    // connection has stopped.
    cancelSource(m_timer);
    cancelSource(m_watchdog);
    if (m_connection)
        m_connection->stop();
    m_session.reset();
}

void LastmileTest::attached(quint64 handle)
{
    // attach reports a failure as handle 0.
    if (handle == 0) {
        fail(QStringLiteral("the echo plugin could not be attached"));
        return;
    }
    WebRtcConnection::Callbacks callbacks;
    callbacks.candidate = [this, handle](int mlineIndex, const QString &candidate) {
        m_session->trickle(handle, mlineIndex, candidate);
    };
    callbacks.gatheringDone = [this, handle] { m_session->trickleCompleted(handle); };
    callbacks.failed = [this](const QString &reason) { fail(reason); };
    m_connection->setCallbacks(callbacks);
    m_connection->createOffer([this, handle](const QString &offer) {
        if (offer.isEmpty()) {
            fail(QStringLiteral("no offer"));
            return;
        }
        const QJsonObject body{{QStringLiteral("audio"), true}, {QStringLiteral("video"), true}};
        m_session->message(
            handle, body, Janus::jsep(QStringLiteral("offer"), offer), [this](const Janus::Message &reply) {
                // The reply must be an answer SDP that rejects no media section and that the
                // connection accepts; only then does sampling start.
                if (reply.jsepType != QLatin1String("answer") || Janus::rejectsMediaSection(reply.jsepSdp) ||
                    !m_connection->setRemoteAnswer(reply.jsepSdp)) {
                    fail(QStringLiteral("the echo plugin refused our media"));
                    return;
                }
                m_timer = m_thread.runLater(SampleIntervalMs, [this] {
                    measure();
                    return true;
                });
            });
    });
}

void LastmileTest::measure()
{
    // Our own outgoing video and audio streams, whose server reports give the loss and round trip
    // on the way out.
    const std::set<quint32> ssrcs{m_connection->videoSsrc(), m_connection->audioSsrc()};
    m_connection->requestStats([this, ssrcs](const std::vector<RtpStreamStats> &streams) {
        // A stats answer arriving after fail() must not replace its down samples.
        if (m_failed)
            return;
        const std::optional<InboundCounters> counters = sumInboundCounters(streams);
        const SentStreamsReport sent = worstSentStreams(streams, ssrcs);
        // Unknown or down from the inbound window passes through unchanged; otherwise the worse
        // direction wins, a higher level being worse, so inbound 2 and outbound 3 give 3.
        unsigned level = receivedQualityLevel(m_window.next(counters), sent.roundTripMs);
        // What is lost on the way there shows in the server's reports; the echo counts only the way back.
        if (level != RtcQualityUnknown && level != RtcQualityDown)
            level = std::max(level, outboundQualityLevel(sent.fractionLost, sent.roundTripMs));
        // Once any echoed packet has been received, m_answered stays true.
        m_answered = m_answered || (counters && counters->packetsReceived > 0);
        // Until the echo first comes back there is nothing to judge; the watchdog speaks for that time.
        if (m_answered)
            m_sample(m_smoother.next(level));
    });
}

void LastmileTest::fail(const QString &reason)
{
    // Only the first failure counts.
    if (m_failed)
        return;
    m_failed = true;
    qCInfo(lcRtc).noquote() << "Network test:" << reason;
    cancelSource(m_timer);
    // Down is reported at once and then every SampleIntervalMs, replacing the measuring timer.
    m_sample(RtcQualityDown);
    m_timer = m_thread.runLater(SampleIntervalMs, [this] {
        m_sample(RtcQualityDown);
        return true;
    });
}
