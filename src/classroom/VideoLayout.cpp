/*
 * Computes where the class view's three tiles, the count-down clock and the bars go, as pure
 * functions of the area's size and each tile's online flag and video size. smallLarge and
 * leftRight each fill an AreaPlacement, setting only the tile properties a case decides and
 * leaving the rest empty so the caller keeps them. leftRight picks placeThree when all three tiles
 * are online and placeHalves when one or two are. Both layouts end with placeClockAndBars, so the
 * clock and the bars sit the same way in either mode.
 */
#include "VideoLayout.h"

#include <cmath>

namespace VideoLayout {
namespace {
constexpr float kSmallWidth = 240;
constexpr float kSmallDefaultHeight = 180;
constexpr float kSmallMargin = 5;
constexpr float kClockSide = 160;
constexpr float kBarsHeight = 180;

// Height of a small tile: 240 wide with the aspect of its video, or 180 high without a usable size.
float smallHeight(const TileState &tile, bool useVideoSize)
{
    // A 640x480 video gives 240 * 480 / 640 = 180, and a 1280x720 video gives 135.
    if (useVideoSize && tile.hasUsableSize())
        return float(kSmallWidth * tile.videoSize.height() / tile.videoSize.width());
    return kSmallDefaultHeight;
}

QRectF rect(float x, float y, float width, float height)
{
    return QRectF(x, y, width, height);
}
} // namespace

QSizeF maxSameRatioSize(const QSizeF &container, const QSizeF &ratio)
{
    // The fit is tried by width first and falls back to height. For a 16x9 ratio in a 480x360
    // container the height is 270, so the result is 480x270. In a 480x200 container 270 overflows,
    // so the result is about 355.6x200.
    const double fittedHeight = ratio.height() / ratio.width() * container.width();
    if (fittedHeight > container.height())
        return QSizeF(ratio.width() / ratio.height() * container.height(), container.height());
    return QSizeF(container.width(), fittedHeight);
}

void placeClockAndBars(const QSizeF &area, AreaPlacement &placement)
{
    // The 160 square is centred on the area; the bars are a full-width band 180 high along the
    // bottom edge.
    placement.countDownClock =
        QRectF(area.width() / 2 - kClockSide / 2, area.height() / 2 - kClockSide / 2, kClockSide, kClockSide);
    placement.bars = QRectF(0, area.height() - kBarsHeight, area.width(), kBarsHeight);
}

AreaPlacement smallLarge(const QSizeF &area, const std::array<TileState, 3> &tiles, int clockStatus)
{
    // The large tile's frame uses whole-point sizes, while the small tiles are aligned against the
    // untruncated right edge.
    const float W = std::trunc(float(area.width()));
    const float H = std::trunc(float(area.height()));
    const float rightEdge = float(area.width());
    const TileState &L0 = tiles[0];
    const TileState &L1 = tiles[1];
    const TileState &L2 = tiles[2];

    AreaPlacement placement;
    TilePlacement &large = placement.tiles[0];
    TilePlacement &first = placement.tiles[1];
    TilePlacement &second = placement.tiles[2];
    large.border = false;
    first.border = true;
    second.border = true;

    // The large tile is hidden only when the first small position is online and the large one is
    // not. That case gives the first small tile the whole area, and the large frame is left unset.
    if (L1.online && !L0.online) {
        large.hidden = true;
    } else {
        float lw = W, lh = H, x = 0, y = 0;
        // Without an online video of usable size, the large tile covers the whole area. Otherwise
        // it is fitted by width, then by height, and centred. For a 1280x720 area and a 640x480
        // video, lh = 960 is too tall, so the frame is 960x720 at x = 160.
        if (L0.online && L0.hasUsableSize()) {
            const QSizeF video = L0.videoSize;
            lh = float(W * (video.height() / video.width()));
            if (lh > H) {
                lh = H;
                lw = float(H * (video.width() / video.height()));
            }
            x = (W - lw) * 0.5f;
            y = (H - lh) * 0.5f;
        }
        large.frame = rect(x, y, lw, lh);
        large.placeholderHidden = L0.online || clockStatus == 1;
        large.hidden = false;
    }

    // This is computed even for an offline tile, because the second small tile stacks below this
    // height when both upper positions are online.
    const float firstHeight = smallHeight(L1, true);
    if (!L1.online) {
        first.hidden = true;
    } else if (L0.online) {
        first.frame = rect(rightEdge - kSmallMargin - kSmallWidth, kSmallMargin, kSmallWidth, firstHeight);
        first.placeholderHidden = true;
        first.hidden = false;
    } else {
        first.frame = QRectF(QPointF(0, 0), area);
        first.placeholderHidden = true;
        first.hidden = false;
    }

    if (L0.online && L1.online) {
        second.frame = rect(rightEdge - kSmallMargin - kSmallWidth, kSmallMargin + firstHeight, kSmallWidth,
                            smallHeight(L2, true));
    } else {
        second.frame =
            rect(rightEdge - kSmallMargin - kSmallWidth, kSmallMargin, kSmallWidth, smallHeight(L2, L2.online));
    }
    second.placeholderHidden = L2.online;
    // The second tile shows its placeholder whenever it is offline. It is hidden only when the
    // first small tile is online and it is not, so with only the large tile online it still
    // appears, 180 high, in the top right corner.
    second.hidden = L1.online && !L2.online;

    placeClockAndBars(area, placement);
    return placement;
}

namespace {
// Two halves: each tile shown fits the half with the aspect of its video, centred vertically.
void placeHalves(float W, float H, const std::array<TileState, 3> &tiles, AreaPlacement &placement)
{
    const float centre = W * 0.5f;
    // A tile without a usable size gets a 0x0 frame at the vertical middle, on the centre line.
    auto fitted = [&](const TileState &tile) {
        QSizeF fit(0, 0);
        if (tile.hasUsableSize())
            fit = maxSameRatioSize(QSizeF(W * 0.5f, H), tile.videoSize);
        const float width = float(fit.width());
        const float height = float(fit.height());
        return std::pair<float, float>(width, height);
    };
    auto leftHalf = [&](const TileState &tile) {
        const auto [width, height] = fitted(tile);
        // Left-half tiles are right-aligned against the centre line, and right-half tiles are
        // left-aligned against it.
        return rect(centre - width, (H - height) * 0.5f, width, height);
    };
    auto rightHalf = [&](const TileState &tile) {
        const auto [width, height] = fitted(tile);
        return rect(centre, (H - height) * 0.5f, width, height);
    };

    const TileState &F = tiles[0];
    const TileState &S = tiles[1];
    const TileState &O = tiles[2];
    TilePlacement &first = placement.tiles[0];
    TilePlacement &second = placement.tiles[1];
    TilePlacement &own = placement.tiles[2];

    first.hidden = !F.online;
    if (F.online)
        first.frame = leftHalf(F);

    // When the first tile is offline, the second takes the left half. When neither is online, the
    // second shows as a placeholder filling the whole left half. The own tile is then drawn in the
    // right half whenever it is not hidden.
    if (S.online) {
        second.hidden = false;
        second.frame = F.online ? rightHalf(S) : leftHalf(S);
    } else if (F.online) {
        second.hidden = true;
    } else {
        second.hidden = false;
        second.frame = rect(centre - W * 0.5f, 0, W * 0.5f, H);
    }

    if (F.online && S.online) {
        own.hidden = true;
    } else {
        own.hidden = false;
        own.frame = rightHalf(O);
    }
}

// One tile on the left and two stacked in the right column, each with the aspect of its video.
void placeThree(float W, float H, const std::array<TileState, 3> &tiles, AreaPlacement &placement)
{
    const TileState &F = tiles[0];
    const TileState &S = tiles[1];
    const TileState &O = tiles[2];
    auto heightFor = [](const TileState &tile, float width) {
        return tile.hasUsableSize() ? float(width * (tile.videoSize.height() / tile.videoSize.width())) : 0.0f;
    };

    float cw = W * 0.5f;
    const float hs = heightFor(S, cw);
    const float ho = heightFor(O, cw);
    float sw = cw, sh = hs, ow = cw, oh = ho, ts = 0, to = 0;
    // When the two stacked tiles fit at half width, they are centred vertically as a pair. Take a
    // 1280x720 area with both videos 640x480: hs = ho = 480, so 960 overflows. Then m = 360, both
    // become 480x360, and the column shrinks to 480, placing them at (800,0) and (800,360).
    if (H > hs + ho) {
        ts = (H - hs - ho) * 0.5f;
        to = ts + hs;
    } else if (hs > 0) {
        // Too tall: both shrink by the same factor until together they fill the height.
        const float m = hs / (hs + ho) * H;
        sw = m / hs * cw;
        sh = m;
        ow = sw;
        oh = H - m;
        cw = sw;
        to = m;
    } else {
        // The second tile has no size yet: it takes none, and the own tile alone fills the height.
        sw = sh = 0;
        if (ho > 0) {
            ow = H / ho * cw;
            oh = H;
            cw = ow;
        }
    }
    placement.tiles[1].frame = rect(W - sw, ts, sw, sh);
    placement.tiles[2].frame = rect(W - ow, to, ow, oh);

    // The left tile fills whatever width the column leaves, W - cw. In the example above that is
    // 800, so a 640x480 video gets a height of 600 at top 60. When it is too tall, it is fitted to
    // the height and centred within that width. Without a usable size, its frame is half the width
    // wide and zero high.
    float fw = W * 0.5f, fh = 0, left = 0, top = 0;
    if (F.hasUsableSize()) {
        const QSizeF video = F.videoSize;
        fw = W - cw;
        fh = float(fw * (video.height() / video.width()));
        top = (H - fh) * 0.5f;
        if (fh > H) {
            fh = H;
            fw = float(H * (video.width() / video.height()));
            left = ((W - cw) - fw) * 0.5f;
            top = 0;
        }
    }
    placement.tiles[0].frame = rect(left, top, fw, fh);
    for (TilePlacement &tile : placement.tiles)
        tile.hidden = false;
}
} // namespace

AreaPlacement leftRight(const QSizeF &area, const std::array<TileState, 3> &tiles)
{
    const float W = float(area.width());
    const float H = float(area.height());
    AreaPlacement placement;
    int online = 0;
    for (const TileState &tile : tiles) {
        if (tile.online)
            ++online;
    }
    // With no tile online, neither helper runs, so every tile keeps its frame and visibility and
    // only loses its border. The placeholders are never set by this layout.
    for (TilePlacement &tile : placement.tiles)
        tile.border = false;
    if (online == 3)
        placeThree(W, H, tiles, placement);
    else if (online > 0)
        placeHalves(W, H, tiles, placement);
    placeClockAndBars(area, placement);
    return placement;
}
} // namespace VideoLayout
