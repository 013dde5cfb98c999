// The participant tile: its look while absent and present, the network icon, the click, and the render view
// that the engine draws into.

#include "NamedImageView.h"
#include "PressRecorder.h"
#include "VideoCanvas.h"

#include <QtTest>

class TestVideoCanvas : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A fresh tile is offline and shows the "userNotEnter" placeholder, not the render view. Its
    // network icon starts red, it has no valid video size and it draws no border.
    void newTileIsAbsent()
    {
        VideoCanvas tile(QRect(0, 0, 400, 300));
        QVERIFY(!tile.getUserOnline());
        QVERIFY(!tile.placeholderView()->isHidden());
        QVERIFY(tile.videoView()->isHidden());
        QCOMPARE(tile.placeholderView()->imageName(), QStringLiteral("userNotEnter"));
        QCOMPARE(tile.netstatView()->imageName(), QStringLiteral("icon_red"));
        QVERIFY(!tile.getVideoSizeValid());
        QVERIFY(!tile.getShowBoarder());
    }

    // Qualities 1 to 5 map to green, yellow, yellow, red, red. Zero, 6 and anything out of range
    // show gray, unlike the red icon of a fresh tile.
    void networkIcon_data()
    {
        QTest::addColumn<qint64>("quality");
        QTest::addColumn<QString>("image");
        QTest::newRow("unknown") << qint64(0) << "icon_gray";
        QTest::newRow("excellent") << qint64(1) << "icon_green";
        QTest::newRow("good") << qint64(2) << "icon_yellow";
        QTest::newRow("poor") << qint64(3) << "icon_yellow";
        QTest::newRow("bad") << qint64(4) << "icon_red";
        QTest::newRow("very bad") << qint64(5) << "icon_red";
        QTest::newRow("down") << qint64(6) << "icon_gray";
        QTest::newRow("negative") << qint64(-1) << "icon_gray";
        QTest::newRow("above the scale") << qint64(7) << "icon_gray";
    }
    void networkIcon()
    {
        QFETCH(qint64, quality);
        QFETCH(QString, image);
        VideoCanvas tile;
        tile.setNetstatStrength(quality);
        QCOMPARE(tile.netstatView()->imageName(), image);
    }

    // A size is valid only when both sides are positive numbers; a zero side, a negative side or
    // NaN make it invalid.
    void videoSizeValidity_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("valid");
        QTest::newRow("640x360") << QSizeF(640, 360) << true;
        QTest::newRow("zero height") << QSizeF(640, 0) << false;
        QTest::newRow("negative width") << QSizeF(-640, 360) << false;
        QTest::newRow("not a number") << QSizeF(qQNaN(), 360) << false;
    }
    void videoSizeValidity()
    {
        QFETCH(QSizeF, size);
        QFETCH(bool, valid);
        VideoCanvas tile;
        tile.setVideoSize(size);
        QCOMPARE(tile.getVideoSizeValid(), valid);
    }

    // The render view and the placeholder are never visible together.
    void onlineAndPlaceholderSwapTheViews()
    {
        // setUserOnline and setPlaceHolderHidden both toggle between the two views. Hiding the
        // placeholder does not mark the user online. The render view is filled black, with
        // autoFillBackground on.
        VideoCanvas tile(QRect(0, 0, 400, 300));
        auto renderShown = [&] { return !tile.videoView()->isHidden(); };

        tile.setUserOnline(true);
        QVERIFY(renderShown() && tile.getPlaceHolderHidden());
        tile.setUserOnline(false);
        QVERIFY(!renderShown() && !tile.getPlaceHolderHidden());
        QVERIFY(!tile.getUserOnline());
        QCOMPARE(tile.videoView()->palette().color(QPalette::Window), QColor(Qt::black));
        QVERIFY(tile.videoView()->autoFillBackground());

        tile.setPlaceHolderHidden(true);
        QVERIFY(renderShown() && tile.getPlaceHolderHidden());
        QVERIFY(!tile.getUserOnline());
        tile.setPlaceHolderHidden(false);
        QVERIFY(!renderShown() && !tile.getPlaceHolderHidden());
    }

    void subviewsFollowTheTileSize()
    {
        VideoCanvas tile(QRect(0, 0, 400, 300));
        tile.show(); // resize events reach a widget once it is shown
        tile.setUserOnline(true);
        // The engine's renderer is a child of the render view; it fills it whatever the tile's size.
        auto *renderer = new QWidget(tile.videoView());
        // Delivers the pending events for the newly added renderer before the tile is resized.
        QCoreApplication::processEvents();
        // The placeholder stays 128x128 and centred: for 240x135 it sits at (56, 3), from 120-64
        // and 67-64 with integer halves. The network icon stays fixed at (10, 10), 18x18.
        for (const QSize size : {QSize(400, 300), QSize(240, 135), QSize(960, 720)}) {
            tile.resize(size);
            QCOMPARE(tile.videoView()->geometry(), QRect(QPoint(0, 0), size));
            QCOMPARE(renderer->geometry(), QRect(QPoint(0, 0), size));
            QCOMPARE(tile.placeholderView()->geometry(),
                     QRect(size.width() / 2 - 64, size.height() / 2 - 64, 128, 128));
            QCOMPARE(tile.netstatView()->geometry(), QRect(10, 10, 18, 18));
        }
        tile.setShowBoarder(true);
        QVERIFY(tile.getShowBoarder());
        // (416, 296) is the centred spot for the last size, 960x720 (480-64, 360-64), so turning
        // on the border does not move the placeholder.
        QCOMPARE(tile.placeholderView()->geometry(), QRect(416, 296, 128, 128));
    }

    void pressSendsTheClickedTile()
    {
        // PressRecorder counts the presses that reach the parent, showing whether a tile lets a
        // press through.
        PressRecorder parent;
        auto *first = new VideoCanvas(QRect(0, 0, 100, 100), &parent);
        auto *second = new VideoCanvas(QRect(100, 0, 100, 100), &parent);
        QList<VideoCanvas *> clicked;
        QObject target;
        // Both tiles share one target object; the action receives the tile that was pressed.
        for (VideoCanvas *tile : {first, second})
            tile->setClickAction([&](VideoCanvas *sender) { clicked.append(sender); }, &target);

        // Left presses anywhere in a tile, centre or corner, each report that tile once.
        QTest::mousePress(first, Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mousePress(first, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mousePress(second, Qt::LeftButton, {}, QPoint(50, 50));
        // Right and middle clicks choose no tile, and do not reach the area behind either.
        QTest::mousePress(second, Qt::RightButton, {}, QPoint(50, 50));
        QTest::mousePress(first, Qt::MiddleButton, {}, QPoint(50, 50));
        QCOMPARE(clicked, (QList<VideoCanvas *>{first, first, second}));
        QCOMPARE(parent.presses, 0);
    }

    // A press with no action set reaches neither an action nor the parent. Once the target is
    // destroyed, the action is no longer called either.
    void pressWithoutActionOrTargetDoesNothing()
    {
        PressRecorder parent;
        auto *tile = new VideoCanvas(QRect(0, 0, 100, 100), &parent);
        QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(50, 50));

        int clicks = 0;
        auto target = std::make_unique<QObject>();
        tile->setClickAction([&](VideoCanvas *) { ++clicks; }, target.get());
        target.reset();
        QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(clicks, 0);
        QCOMPARE(parent.presses, 0);
    }
};

QTEST_MAIN(TestVideoCanvas)
#include "tst_videocanvas.moc"
