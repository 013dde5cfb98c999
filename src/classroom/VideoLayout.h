#pragma once

#include <QRectF>
#include <QSizeF>
#include <array>
#include <optional>

// The class view's two tile layouts as pure functions of the area's size and the tiles' states, so that the
// numbers can be checked without a window. A field left empty means "leave that property of the tile as it is".
namespace VideoLayout {
struct TileState
{
    bool online = false;
    QSizeF videoSize{0, 0};

    bool hasUsableSize() const { return videoSize.width() > 0 && videoSize.height() > 0; }
};

struct TilePlacement
{
    std::optional<bool> hidden;
    std::optional<QRectF> frame;
    std::optional<bool> placeholderHidden;
    std::optional<bool> border;
};

struct AreaPlacement
{
    std::array<TilePlacement, 3> tiles;
    QRectF countDownClock;
    // The status bar and the control bar share this frame; the control bar lies over the status bar.
    QRectF bars;
};

// The largest size with the aspect of ratio that fits into container.
QSizeF maxSameRatioSize(const QSizeF &container, const QSizeF &ratio);

// Large-and-small: tiles are the tile order list's positions (0 large, 1 and 2 small); clockStatus is the
// count-down clock's status (1 while it counts down).
AreaPlacement smallLarge(const QSizeF &area, const std::array<TileState, 3> &tiles, int clockStatus);

// Side-by-side: tiles are in user-type order (the third is the local user's own tile).
AreaPlacement leftRight(const QSizeF &area, const std::array<TileState, 3> &tiles);

// The count-down clock and the bars, the same in both layouts.
void placeClockAndBars(const QSizeF &area, AreaPlacement &placement);
} // namespace VideoLayout
