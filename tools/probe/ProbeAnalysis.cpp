/*
 * Measures received mono audio one block at a time. AudioWindow keeps a running sum of squares for
 * the RMS level, and counts rising zero crossings with hysteresis to estimate the pitch.
 * SilenceGaps records when audible blocks arrive and keeps the longest gap between them. Both keep
 * their state across add calls, so a crossing or a gap may span two blocks.
 */
#include "ProbeAnalysis.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double SilenceDb = -60.0;
constexpr float Hysteresis = 0.01f; // about -40 dBFS: noise and codec residue do not count as crossings
} // namespace

void AudioWindow::add(const float *samples, int count)
{
    for (int i = 0; i < count; ++i) {
        const float value = samples[i];
        m_sumOfSquares += double(value) * value;
        // A crossing counts only when a rise past +Hysteresis follows a fall below -Hysteresis, so
        // wobble near zero smaller than that adds nothing.
        if (m_below && value > Hysteresis) {
            m_below = false;
            if (m_firstCrossing < 0)
                m_firstCrossing = m_samples;
            else
                ++m_risingCrossings;
            m_lastCrossing = m_samples;
        } else if (!m_below && value < -Hysteresis) {
            m_below = true;
        }
        ++m_samples;
    }
}

double AudioWindow::levelDb() const
{
    if (m_samples == 0 || m_sumOfSquares <= 0)
        return -100.0;
    // A full-scale sine has a mean square of 0.5, which gives about -3.0 dB; any result under -100
    // is held at -100.
    return std::max(-100.0, 10.0 * std::log10(m_sumOfSquares / double(m_samples)));
}

double AudioWindow::pitchHz(int sampleRate) const
{
    if (levelDb() < SilenceDb || m_risingCrossings == 0 || m_lastCrossing <= m_firstCrossing)
        return 0.0;
    // Whole periods between the first and the last rising crossing.
    return double(m_risingCrossings) * sampleRate / double(m_lastCrossing - m_firstCrossing);
}

void SilenceGaps::add(double arrivalMs, const float *samples, int count, int sampleRate)
{
    if (count <= 0 || sampleRate <= 0)
        return;
    double sumOfSquares = 0;
    for (int i = 0; i < count; ++i)
        sumOfSquares += double(samples[i]) * samples[i];
    if (sumOfSquares <= 0 || 10.0 * std::log10(sumOfSquares / count) < AudibleDb)
        return;
    if (m_lastAudibleMs >= 0) {
        const double lengthMs = 1000.0 * count / sampleRate;
        // A block of 480 samples at 48000 Hz lasts 10 ms. If it arrives at 1210 and the last
        // audible one arrived at 1000, the gap is 200 ms.
        m_longestMs = std::max(m_longestMs, arrivalMs - m_lastAudibleMs - lengthMs);
    }
    m_lastAudibleMs = arrivalMs;
}

double SilenceGaps::longestMs(double nowMs) const
{
    if (m_lastAudibleMs < 0)
        return 0;
    return std::max(m_longestMs, nowMs - m_lastAudibleMs);
}
