#pragma once

// Pure measures of received media over one window: audio level and dominant pitch of mono samples, the
// longest silence, and the frame rate. Filled from streaming threads under the caller's lock, read once per
// window.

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

// The longest time without audible sound, from the times blocks of received samples arrive (they arrive as
// they are played): a gap between two audible blocks, less the later block's own length, or the silence
// still going on.
class SilenceGaps
{
public:
    static constexpr double AudibleDb = -60.0;

    void add(double arrivalMs, const float *samples, int count, int sampleRate);
    // The longest gap that ended since the last reset, or the one going on at nowMs if longer; 0 before
    // anything was heard.
    double longestMs(double nowMs) const;
    // A new window: the longest is forgotten, the last audible block is not.
    void resetLongest() { m_longestMs = 0; }

private:
    double m_lastAudibleMs = -1;
    double m_longestMs = 0;
};
