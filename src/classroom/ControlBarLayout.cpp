/*
 * Computes the fixed button row by offsetting each left edge from the bar's centre, taking one of
 * two offset tables depending on whether the share button shows.
 */
#include "ControlBarLayout.h"

namespace {
constexpr double kSide = 70;
constexpr double kTop = 65;
} // namespace

std::array<std::optional<QRectF>, ControlBarLayout::ButtonCount> ControlBarLayout::buttonFrames(double barWidth,
                                                                                                bool shareScreenShown)
{
    const double mid = barWidth / 2;
    // Left edges relative to the centre, for four and for five buttons.
    const std::array<double, ButtonCount> fourButtons{-215, -95, 0, 25, 145};
    const std::array<double, ButtonCount> fiveButtons{-275, -155, -35, 85, 205};
    const auto &lefts = shareScreenShown ? fiveButtons : fourButtons;

    std::array<std::optional<QRectF>, ButtonCount> frames;
    for (int button = 0; button < ButtonCount; ++button) {
        // The hidden share button keeps an empty optional, so callers must check it before using
        // the frame.
        if (button == ShareScreen && !shareScreenShown)
            continue;
        frames[button] = QRectF(mid + lefts[button], kTop, kSide, kSide);
    }
    return frames;
}
