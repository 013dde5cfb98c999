// The class view's two tile layouts and the control bar's row, as pure functions of sizes and states.

#include "ControlBarLayout.h"
#include "VideoLayout.h"

#include <QtTest>

using namespace VideoLayout;
using Tiles = std::array<TileState, 3>;
using Expected = std::array<TilePlacement, 3>;
// Registers the array types so they can be used as QTest data columns.
Q_DECLARE_METATYPE(Tiles)
Q_DECLARE_METATYPE(Expected)

namespace {
// Builds a tile state from an online flag and a video size; the default 0x0 means no size is known
// yet.
TileState on(double width = 0, double height = 0)
{
    return {true, QSizeF(width, height)};
}
TileState off(double width = 0, double height = 0)
{
    return {false, QSizeF(width, height)};
}

// A tile shown at frame, with its placeholder hidden or not (left alone when placeholderHidden is empty).
TilePlacement shown(QRectF frame, std::optional<bool> placeholderHidden = std::nullopt)
{
    TilePlacement placement;
    placement.hidden = false;
    placement.frame = frame;
    placement.placeholderHidden = placeholderHidden;
    return placement;
}
// A tile that is hidden, with no frame and no placeholder change.
TilePlacement hiddenOnly()
{
    TilePlacement placement;
    placement.hidden = true;
    return placement;
}
// A tile placed and hidden in the same pass.
TilePlacement hiddenAt(QRectF frame, bool placeholderHidden)
{
    TilePlacement placement = shown(frame, placeholderHidden);
    placement.hidden = true;
    return placement;
}
// Every field is empty, meaning the layout leaves the tile as it was.
TilePlacement untouched()
{
    return {};
}

// Prints each optional as its value or "-", and frames rounded to two decimals. A failing
// comparison then shows the whole placement, and float noise below 0.005 is ignored: 106.666…
// prints as 106.67.
QString describe(const TilePlacement &placement)
{
    auto flag = [](const std::optional<bool> &value) { return value ? QString::number(*value) : QStringLiteral("-"); };
    QString frame = QStringLiteral("-");
    if (placement.frame) {
        const QRectF r = *placement.frame;
        frame = QStringLiteral("(%1,%2 %3x%4)")
                    .arg(r.x(), 0, 'f', 2)
                    .arg(r.y(), 0, 'f', 2)
                    .arg(r.width(), 0, 'f', 2)
                    .arg(r.height(), 0, 'f', 2);
    }
    return QStringLiteral("hidden=%1 frame=%2 placeholderHidden=%3 border=%4")
        .arg(flag(placement.hidden), frame, flag(placement.placeholderHidden), flag(placement.border));
}

// Expected rows give no border, so one flag per layout position is filled in here before each tile
// is compared.
void compareTiles(const AreaPlacement &actual, Expected expected, std::array<bool, 3> borders)
{
    for (int index = 0; index < 3; ++index) {
        expected[index].border = borders[index];
        QCOMPARE(describe(actual.tiles[index]), describe(expected[index]));
    }
}
} // namespace

class TestVideoLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void maxSameRatioSize_data()
    {
        QTest::addColumn<QSizeF>("container");
        QTest::addColumn<QSizeF>("ratio");
        QTest::addColumn<QSizeF>("expected");
        QTest::newRow("limited by width") << QSizeF(640, 720) << QSizeF(640, 480) << QSizeF(640, 480);
        // The 640x480 ratio is 4:3, so a 360 px height allows a width of 360*4/3 = 480.
        QTest::newRow("limited by height") << QSizeF(640, 360) << QSizeF(640, 480) << QSizeF(480, 360);
        QTest::newRow("same aspect") << QSizeF(640, 480) << QSizeF(1280, 960) << QSizeF(640, 480);
    }
    void maxSameRatioSize()
    {
        QFETCH(QSizeF, container);
        QFETCH(QSizeF, ratio);
        QFETCH(QSizeF, expected);
        QCOMPARE(VideoLayout::maxSameRatioSize(container, ratio), expected);
    }

    // Tiles are given by position in the tile order list: large, first small, second small.
    void smallLarge_data()
    {
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<Tiles>("tiles");
        QTest::addColumn<int>("clockStatus");
        QTest::addColumn<Expected>("expected");
        const QSizeF hd(1280, 720);
        const QRectF whole(0, 0, 1280, 720);
        // The corner is 240x180, 5 px from the top and right edges: 1280-5-240 = 1035.
        const QRectF corner(1035, 5, 240, 180);

        QTest::newRow("only own tile online: large placeholder shows")
            << hd << Tiles{off(), off(), on()} << 0 << Expected{shown(whole, false), hiddenOnly(), shown(corner, true)};
        // Clock status 1, a count-down running, hides the large tile's placeholder, unlike status
        // 0 or 2.
        QTest::newRow("only own tile online, count-down running: large placeholder hidden")
            << hd << Tiles{off(), off(), on()} << 1 << Expected{shown(whole, true), hiddenOnly(), shown(corner, true)};
        // A 640x360 video fitted to the 240 px corner width becomes 240x135.
        QTest::newRow("own video size known")
            << hd << Tiles{off(), off(), on(640, 360)} << 2
            << Expected{shown(whole, false), hiddenOnly(), shown({1035, 5, 240, 135}, true)};
        // 640x480 scaled into 1280x720 becomes 960x720, centred at x = (1280-960)/2 = 160.
        QTest::newRow("large 640x480 letterboxed in 1280x720")
            << hd << Tiles{on(640, 480), off(), off()} << 0
            << Expected{shown({160, 0, 960, 720}, true), hiddenOnly(), shown(corner, false)};
        // 1280x720 in 1000x800 becomes 1000x562.5, centred at y = (800-562.5)/2 = 118.75. The
        // corner moves to 1000-5-240 = 755.
        QTest::newRow("large 1280x720 in 1000x800")
            << QSizeF(1000, 800) << Tiles{on(1280, 720), off(), off()} << 0
            << Expected{shown({0, 118.75, 1000, 562.5}, true), hiddenOnly(), shown({755, 5, 240, 180}, false)};
        QTest::newRow("offline large tile ignores its stale video size")
            << hd << Tiles{off(640, 480), off(), off()} << 0
            << Expected{shown(whole, false), hiddenOnly(), shown(corner, false)};
        // The small tiles stack with no gap: the first is 240x135 at y 5, so the second starts at
        // 140, and 480x640 at width 240 is 320 tall.
        QTest::newRow("all online: small tiles stacked")
            << hd << Tiles{on(640, 480), on(1280, 720), on(480, 640)} << 0
            << Expected{shown({160, 0, 960, 720}, true), shown({1035, 5, 240, 135}, true),
                        shown({1035, 140, 240, 320}, true)};
        // A tile with no size yet takes the default 240x180, starting under the first at 5+180 =
        // 185.
        QTest::newRow("all online, small 640x480 and no size yet")
            << hd << Tiles{on(640, 480), on(640, 480), on()} << 0
            << Expected{shown({160, 0, 960, 720}, true), shown({1035, 5, 240, 180}, true),
                        shown({1035, 185, 240, 180}, true)};
        QTest::newRow("large offline, first small online: it fills the area")
            << hd << Tiles{off(), on(640, 480), on(640, 480)} << 0
            << Expected{hiddenOnly(), shown(whole, true), shown(corner, true)};
        // The offline second small tile still gets the corner frame, but is hidden with its
        // placeholder shown.
        QTest::newRow("large offline, first small online, second offline")
            << hd << Tiles{off(), on(640, 480), off()} << 0
            << Expected{hiddenOnly(), shown(whole, true), hiddenAt(corner, false)};
        QTest::newRow("first small offline: second moves up to the corner")
            << hd << Tiles{on(640, 480), off(), on(1280, 720)} << 0
            << Expected{shown({160, 0, 960, 720}, true), hiddenOnly(), shown({1035, 5, 240, 135}, true)};
        // The large tile uses the area truncated to 1000x800, but the corner's x, 1000.7-5-240 =
        // 755.7, uses the untruncated width.
        QTest::newRow("area size truncated to whole points")
            << QSizeF(1000.7, 800.9) << Tiles{off(), off(), off()} << 0
            << Expected{shown({0, 0, 1000, 800}, false), hiddenOnly(), shown({755.7, 5, 240, 180}, false)};
    }
    void smallLarge()
    {
        QFETCH(QSizeF, area);
        QFETCH(Tiles, tiles);
        QFETCH(int, clockStatus);
        QFETCH(Expected, expected);
        // In this layout only the two small tiles draw a border.
        compareTiles(VideoLayout::smallLarge(area, tiles, clockStatus), expected, {false, true, true});
    }

    // Tiles are given in user-type order: first, second, own.
    void leftRight_data()
    {
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<Tiles>("tiles");
        QTest::addColumn<Expected>("expected");
        const QSizeF hd(1280, 720);

        // Each online tile is fitted into its own 640x720 half: 640x480 is centred at y =
        // (720-480)/2 = 120.
        QTest::newRow("two online meet at the centre line")
            << hd << Tiles{on(640, 480), on(640, 480), off()}
            << Expected{shown({0, 120, 640, 480}), shown({640, 120, 640, 480}), hiddenOnly()};
        QTest::newRow("first and own online")
            << hd << Tiles{on(640, 480), off(), on(1280, 720)}
            << Expected{shown({0, 120, 640, 480}), hiddenOnly(), shown({640, 180, 640, 360})};
        // 480x640 in the left half becomes 540x720, centred at x = (640-540)/2 = 100.
        QTest::newRow("second takes the first's place")
            << hd << Tiles{off(), on(480, 640), on(640, 480)}
            << Expected{hiddenOnly(), shown({100, 0, 540, 720}), shown({640, 120, 640, 480})};
        QTest::newRow("only own online: second shows the whole left half")
            << hd << Tiles{off(), off(), on(640, 480)}
            << Expected{hiddenOnly(), shown({0, 0, 640, 720}), shown({640, 120, 640, 480})};
        QTest::newRow("online without a size takes no room")
            << hd << Tiles{on(), off(), on(640, 480)}
            << Expected{shown({640, 360, 0, 0}), hiddenOnly(), shown({640, 120, 640, 480})};
        // The second and own tiles stack on the right at 480x360 each, filling the 720 height. The
        // first gets the remaining 800 px width, 800x600, centred at y 60.
        QTest::newRow("three 640x480: pair scaled to the height")
            << hd << Tiles{on(640, 480), on(640, 480), on(640, 480)}
            << Expected{shown({0, 60, 800, 600}), shown({800, 0, 480, 360}), shown({800, 360, 480, 360})};
        QTest::newRow("three 1280x720 fill the height")
            << hd << Tiles{on(1280, 720), on(1280, 720), on(1280, 720)}
            << Expected{shown({0, 180, 640, 360}), shown({640, 0, 640, 360}), shown({640, 360, 640, 360})};
        // The 720 px pair is centred in 800 at y 40; the first tile, 640x360, is centred at y
        // (800-360)/2 = 220.
        QTest::newRow("three 1280x720 in 1280x800: pair centred")
            << QSizeF(1280, 800) << Tiles{on(1280, 720), on(1280, 720), on(1280, 720)}
            << Expected{shown({0, 220, 640, 360}), shown({640, 40, 640, 360}), shown({640, 400, 640, 360})};
        // 480x640 in the 800x720 left space becomes 540x720, centred at x = (800-540)/2 = 130.
        QTest::newRow("three, tall first tile limited by the height")
            << hd << Tiles{on(480, 640), on(640, 480), on(640, 480)}
            << Expected{shown({130, 0, 540, 720}), shown({800, 0, 480, 360}), shown({800, 360, 480, 360})};
        QTest::newRow("three, first without a size")
            << hd << Tiles{on(), on(640, 480), on(640, 480)}
            << Expected{shown({0, 0, 640, 0}), shown({800, 0, 480, 360}), shown({800, 360, 480, 360})};
        // Without a size the second tile takes none and the own tile alone fills the height.
        QTest::newRow("three, second without a size, own taller than the area")
            << QSizeF(1280, 400) << Tiles{on(640, 480), on(), on(640, 480)}
            << Expected{shown({106.67, 0, 533.33, 400}), shown({1280, 0, 0, 0}), shown({746.67, 0, 533.33, 400})};
        // With nobody online the layout returns no change for any tile, whatever sizes are stored.
        QTest::newRow("nobody online: tiles left as they are")
            << hd << Tiles{off(640, 480), off(), off()} << Expected{untouched(), untouched(), untouched()};
    }
    void leftRight()
    {
        QFETCH(QSizeF, area);
        QFETCH(Tiles, tiles);
        QFETCH(Expected, expected);
        // No tile draws a border in the side-by-side layout.
        compareTiles(VideoLayout::leftRight(area, tiles), expected, {false, false, false});
    }

    void clockAndBarsAreCentredAndAtTheBottomInBothLayouts()
    {
        const QSizeF area(1280, 720);
        for (const AreaPlacement &placement :
             {VideoLayout::smallLarge(area, {}, 0), VideoLayout::leftRight(area, {on(), on(), on()})}) {
            // The clock is centred at ((1280-160)/2, (720-160)/2) = (560, 280). The bars take the
            // bottom 180 px, from y 540.
            QCOMPARE(placement.countDownClock, QRectF(560, 280, 160, 160));
            QCOMPARE(placement.bars, QRectF(0, 540, 1280, 180));
        }
    }

    void controlBarButtons_data()
    {
        QTest::addColumn<bool>("shareShown");
        QTest::addColumn<QList<double>>("lefts"); // hang up, layout, share (-1: not placed), mute, settings
        QTest::newRow("four buttons") << false << QList<double>{285, 405, -1, 525, 645};
        QTest::newRow("five buttons") << true << QList<double>{225, 345, 465, 585, 705};
    }
    void controlBarButtons()
    {
        QFETCH(bool, shareShown);
        QFETCH(QList<double>, lefts);
        // Each button gets an optional frame; the share button's is empty when it is not shown.
        // The widget test expects the same numbers.
        const auto frames = ControlBarLayout::buttonFrames(1000, shareShown);
        for (int button = 0; button < ControlBarLayout::ButtonCount; ++button) {
            if (lefts[button] < 0) {
                QVERIFY(!frames[button]);
                continue;
            }
            QVERIFY(frames[button]);
            QCOMPARE(*frames[button], QRectF(lefts[button], 65, 70, 70));
        }
    }
};

// No application object is created, which is enough for these pure functions of sizes and states.
QTEST_APPLESS_MAIN(TestVideoLayout)
#include "tst_videolayout.moc"
