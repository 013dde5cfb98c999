/*
 * Tests RtcVideoRenderer from its geometry up: fitRect and paintRect place a frame in a view, and
 * attach puts one child widget over the view that follows its size. Pushed frames are painted
 * letterboxed on black, optionally mirrored, and checked by grabbing the view's pixels.
 * RtcVideoRendererTable keeps one renderer per uid and per view, moving or dropping a renderer
 * when either is set up again. The last cases cover a view destroyed before its renderer and a
 * last owner that lets go on another thread.
 */
#include "RtcEngineKit.h"
#include "RtcVideoRenderer.h"
#include "RtcVideoRendererTable.h"

#include <QPainter>
#include <QTest>
#include <thread>

namespace {

QList<QWidget *> rendererWidgets(const QWidget *view)
{
    // Direct children only, so a count of 1 means the view holds exactly one renderer widget.
    return view->findChildren<QWidget *>(QStringLiteral("rtcVideoRenderer"), Qt::FindDirectChildrenOnly);
}

QRgb pixelAt(QWidget *view, QPoint point)
{
    // Grabs the view as rendered, so it sees what painting produced rather than any stored frame.
    return view->grab().toImage().pixel(point);
}

// Left half red, right half blue, so that mirroring shows.
QImage halvesFrame(QSize size)
{
    QImage frame(size, QImage::Format_RGB32);
    QPainter painter(&frame);
    painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), Qt::red);
    // The right half takes width - width/2 columns, so an odd width still fills every column.
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), Qt::blue);
    return frame;
}

} // namespace

class TestRtcVideoRenderer : public QObject
{
    Q_OBJECT

private slots:
    void fitRect_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QRect>("expected");
        // The frame keeps its aspect and is centred: 640x360 scaled to width 100 is 56.25 high,
        // rounded to 56, with y = (200 - 56) / 2 = 72.
        QTest::newRow("wide frame in tall view") << QSize(640, 360) << QSize(100, 200) << QRect(0, 72, 100, 56);
        QTest::newRow("tall frame in wide view") << QSize(360, 640) << QSize(200, 100) << QRect(72, 0, 56, 100);
        QTest::newRow("equal aspect, scaled down") << QSize(640, 360) << QSize(320, 180) << QRect(0, 0, 320, 180);
        QTest::newRow("equal aspect, scaled up") << QSize(160, 90) << QSize(1280, 720) << QRect(0, 0, 1280, 720);
        // 640x480 at width 101 is 75.75 high, which rounds to 76 rather than truncating to 75,
        // giving y = (100 - 76) / 2 = 12.
        QTest::newRow("rounded to nearest") << QSize(640, 480) << QSize(101, 100) << QRect(0, 12, 101, 76);
        QTest::newRow("4:3 in 16:9") << QSize(640, 480) << QSize(1280, 720) << QRect(160, 0, 960, 720);
        // A frame or view with no area on either side yields an empty rect.
        QTest::newRow("empty frame") << QSize(0, 0) << QSize(200, 100) << QRect();
        QTest::newRow("frame without height") << QSize(640, 0) << QSize(200, 100) << QRect();
        QTest::newRow("empty view") << QSize(640, 360) << QSize(0, 0) << QRect();
        QTest::newRow("view without width") << QSize(640, 360) << QSize(0, 100) << QRect();
    }

    void fitRect()
    {
        QFETCH(QSize, frame);
        QFETCH(QSize, area);
        QFETCH(QRect, expected);
        const QRect rect = RtcVideoRenderer::fitRect(frame, area);
        QCOMPARE(rect, expected);
        if (!rect.isEmpty())
            QVERIFY(QRect(QPoint(0, 0), area).contains(rect));
    }

    void paintRect_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QRect>("expected");
        // A frame made for the area (even sides) is copied as it is, centred: scaling it by a pixel costs a full
        // filtered scale of every frame.
        QTest::newRow("odd area, even frame") << QSize(480, 270) << QSize(481, 271) << QRect(0, 0, 480, 270);
        // fitRect's rounding would stretch this frame to 427x241, one pixel off its own size, so
        // it is drawn unscaled instead, centred at y = (300 - 240) / 2 = 30.
        QTest::newRow("odd width, letterboxed") << QSize(426, 240) << QSize(427, 300) << QRect(0, 30, 426, 240);
        QTest::newRow("exact") << QSize(320, 180) << QSize(320, 180) << QRect(0, 0, 320, 180);
        // Any other size is scaled to fit.
        QTest::newRow("smaller frame") << QSize(320, 180) << QSize(640, 360) << QRect(0, 0, 640, 360);
        // 642x362 is height-bound: 642 * 360 / 362 is about 638.45, giving width 638, centred at x
        // = 1.
        QTest::newRow("larger frame") << QSize(642, 362) << QSize(640, 360) << QRect(1, 0, 638, 360);
        // Four and two pixels short is scaled, unlike the one-pixel cases above.
        QTest::newRow("three short") << QSize(636, 358) << QSize(640, 360) << QRect(0, 0, 640, 360);
        QTest::newRow("empty frame") << QSize() << QSize(640, 360) << QRect();
    }

    void paintRect()
    {
        QFETCH(QSize, frame);
        QFETCH(QSize, area);
        QFETCH(QRect, expected);
        QCOMPARE(RtcVideoRenderer::paintRect(frame, area), expected);
    }

    void fillsTheViewAndFollowsItsSize()
    {
        QWidget view;
        view.resize(200, 100);
        view.show();
        const auto renderer = RtcVideoRenderer::attach(&view);
        QCOMPARE(rendererWidgets(&view).size(), 1);
        // The renderer widget covers the whole view and follows each resize without an event loop
        // turn.
        QCOMPARE(renderer->widget()->geometry(), QRect(0, 0, 200, 100));
        view.resize(320, 240);
        QCOMPARE(renderer->widget()->geometry(), QRect(0, 0, 320, 240));

        // A hidden view (an absent participant's tile) is laid out before it shows.
        view.hide();
        view.resize(100, 80);
        view.show();
        QCOMPARE(renderer->widget()->geometry(), QRect(0, 0, 100, 80));
    }

    void framesAreWantedAtTheSizeShownAndNotWhileHidden()
    {
        QWidget window;
        auto *view = new QWidget(&window);
        view->resize(200, 100);
        window.show();
        const auto renderer = RtcVideoRenderer::attach(view);
        // A 640x360 source in 200x100 is height-bound: 100 * 640 / 360 is about 177.8, rounded to
        // 178.
        QCOMPARE(renderer->wantedFrameSize(QSize(640, 360)), QSize(178, 100));
        view->resize(320, 180);
        QCOMPARE(renderer->wantedFrameSize(QSize(640, 360)), QSize(320, 180));
        // A tile hidden by the layout, or a window that is not shown, wants no frames.
        view->hide();
        QVERIFY(renderer->wantedFrameSize(QSize(640, 360)).isEmpty());
        view->show();
        window.hide();
        QVERIFY(renderer->wantedFrameSize(QSize(640, 360)).isEmpty());
        window.show();
        QCOMPARE(renderer->wantedFrameSize(QSize(640, 360)), QSize(320, 180));
        renderer->detachView();
        QVERIFY(renderer->wantedFrameSize(QSize(640, 360)).isEmpty());
    }

    void paintsTheFrameLetterboxedAndMirrored()
    {
        QWidget view;
        view.resize(200, 200);
        view.show();
        const auto renderer = RtcVideoRenderer::attach(&view);
        renderer->pushFrame(halvesFrame(QSize(200, 100))); // drawn at y 50..150
        // Painting happens after pushFrame returns, hence the retry; red stays left and blue right
        // until mirrored.
        QTRY_COMPARE(pixelAt(&view, QPoint(50, 100)), QColor(Qt::red).rgb());
        QCOMPARE(pixelAt(&view, QPoint(150, 100)), QColor(Qt::blue).rgb());
        QCOMPARE(pixelAt(&view, QPoint(100, 20)), QColor(Qt::black).rgb());
        QCOMPARE(pixelAt(&view, QPoint(100, 180)), QColor(Qt::black).rgb());

        renderer->setMirrored(true);
        QTRY_COMPARE(pixelAt(&view, QPoint(50, 100)), QColor(Qt::blue).rgb());
        QCOMPARE(pixelAt(&view, QPoint(150, 100)), QColor(Qt::red).rgb());

        renderer->clear();
        QTRY_COMPARE(pixelAt(&view, QPoint(50, 100)), QColor(Qt::black).rgb());
    }

    void acceptsFramesFromAnotherThread()
    {
        QWidget view;
        view.resize(100, 100);
        view.show();
        const auto renderer = RtcVideoRenderer::attach(&view);
        // The renderer is captured by copy, so the thread shares ownership while it pushes.
        std::thread feeder([renderer] {
            for (int i = 0; i < 50; ++i)
                renderer->pushFrame(halvesFrame(QSize(100, 100)));
        });
        feeder.join();
        // Frames pushed off the GUI thread show once the event loop runs, so the check retries
        // after the thread ends.
        QTRY_COMPARE(pixelAt(&view, QPoint(25, 50)), QColor(Qt::red).rgb());
    }

    void tableAttachesReplacesAndDetaches()
    {
        QWidget first, second;
        RtcVideoRendererTable table;
        QVERIFY(table.setup(RtcVideoCanvas{7, &first}));
        QCOMPARE(rendererWidgets(&first).size(), 1);

        // A new view for the same uid takes its video away from the old one.
        const auto renderer = table.setup(RtcVideoCanvas{7, &second});
        QCOMPARE(table.renderer(7), renderer);
        QCOMPARE(rendererWidgets(&first).size(), 0);
        QCOMPARE(rendererWidgets(&second).size(), 1);

        // Other uids are independent.
        table.setup(RtcVideoCanvas{8, &first});
        QCOMPARE(table.uids().size(), 2);

        // A null view detaches the uid: setup returns nothing and the widget leaves the view.
        QVERIFY(!table.setup(RtcVideoCanvas{7, nullptr}));
        QVERIFY(!table.renderer(7));
        QCOMPARE(rendererWidgets(&second).size(), 0);
        QCOMPARE(rendererWidgets(&first).size(), 1);

        // Another uid in a view that already shows one replaces it there: the view never holds two renderers,
        // and the one that paints is the new one.
        first.resize(64, 36);
        const auto next = table.setup(RtcVideoCanvas{9, &first});
        // Setting up uid 9 in first drops uid 8, which was shown there.
        QVERIFY(!table.renderer(8));
        QCOMPARE(rendererWidgets(&first), QList<QWidget *>{next->widget()});
        next->pushFrame(halvesFrame(QSize(64, 36)));
        // The 64x36 frame fills the 64x36 view, so (4, 18) lies in its red left half.
        QTRY_COMPARE(pixelAt(&first, QPoint(4, 18)), QColor(Qt::red).rgb());
    }

    void viewDestroyedFirst()
    {
        RtcVideoRendererTable table;
        auto view = std::make_unique<QWidget>();
        view->resize(50, 50);
        view->show();
        const auto renderer = table.setup(RtcVideoCanvas{3, view.get()});
        renderer->pushFrame(halvesFrame(QSize(50, 50))); // a repaint is queued for a view about to go
        view.reset();
        QVERIFY(!renderer->view());
        QVERIFY(!renderer->widget());
        // A frame pushed with no view is still kept, and the repaint queued earlier runs with no
        // view to paint.
        renderer->pushFrame(halvesFrame(QSize(50, 50)));
        QCoreApplication::processEvents();
        table.detach(3);
        QVERIFY(!table.renderer(3));
        // The latest frame outlives both the view and the table's entry, since the test still
        // holds the renderer.
        QCOMPARE(renderer->latestFrame().size(), QSize(50, 50));
    }

    void lastOwnerOnAnotherThreadRemovesTheWidgetOnTheGuiThread()
    {
        QWidget view;
        auto renderer = RtcVideoRenderer::attach(&view);
        QCOMPARE(rendererWidgets(&view).size(), 1);
        // The last reference is dropped on this thread; the widget is removed later on the GUI
        // thread, hence the retry.
        std::thread owner([held = std::move(renderer)]() mutable { held.reset(); });
        owner.join();
        QTRY_COMPARE(rendererWidgets(&view).size(), 0);
    }
};

QTEST_MAIN(TestRtcVideoRenderer)
#include "tst_rtcvideorenderer.moc"
