#include "LastmileTest.h"

#include "EngineThread.h"
#include "JanusSession.h"
#include "NetworkQuality.h"
#include "RtcEngineKit.h"

#include <glib.h>

LastmileTest::LastmileTest(EngineThread &thread, const QString &url, const QString &apiSecret,
                           std::function<void(unsigned)> sample)
    : m_thread(thread), m_session(std::make_unique<JanusSession>(thread, url, apiSecret)), m_sample(std::move(sample))
{
    m_watchdog = m_thread.runLater(FirstAnswerTimeoutMs, [this] {
        if (!m_answered)
            m_sample(RtcQualityDown);
        return true;
    });
    m_session->open(
        [this](bool ok, const QString &) {
            if (!ok) {
                m_sample(RtcQualityDown);
                m_timer = m_thread.runLater(SampleIntervalMs, [this] {
                    m_sample(RtcQualityDown);
                    return true;
                });
                return;
            }
            measure();
            m_timer = m_thread.runLater(SampleIntervalMs, [this] {
                measure();
                return true;
            });
        },
        [this] { m_sample(RtcQualityDown); });
}

LastmileTest::~LastmileTest()
{
    cancelSource(m_timer);
    cancelSource(m_watchdog);
    m_session.reset();
}

void LastmileTest::measure()
{
    if (m_waiting)
        return; // the last round trip has not come back yet
    m_waiting = true;
    const auto start = std::chrono::steady_clock::now();
    m_session->ping([this, start](bool ok) {
        m_waiting = false;
        m_answered = m_answered || ok;
        const double roundTripMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        m_sample(ok ? networkQualityLevel(0, roundTripMs, 0) : unsigned(RtcQualityDown));
    });
}
