#pragma once

// Pure measures of received media over one window: audio level and dominant pitch of mono samples, and
// the frame rate. Filled from streaming threads under the caller's lock, read once per window.

#include <QSize>
#include <cstdint>

class AudioWindow
{
public:
    void add(const float *samples, int count);
    // RMS level in dBFS; -100 for silence or no samples.
    double levelDb() const;
    // Dominant pitch in Hz from the rising zero crossings, 0 when the window is (almost) silent.
    double pitchHz(int sampleRate) const;
    void reset() { *this = AudioWindow(); }

private:
    double m_sumOfSquares = 0;
    std::int64_t m_samples = 0;
    std::int64_t m_risingCrossings = 0;
    std::int64_t m_firstCrossing = -1;
    std::int64_t m_lastCrossing = -1;
    bool m_below = true; // hysteresis state: the last clear side of zero was below it
};
