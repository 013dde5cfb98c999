/*
 * Checks STOverlayController on the offscreen platform, where windows cannot be placed. There the
 * overlay becomes a child widget of the target's top-level window, laid over the target.
 * beginOverlayToView takes the target, a message and a bezel radius. It also takes either a box
 * size, which centres the bezel view in the target, or a margin, which pins the view that far
 * inside every edge; with neither, the view stays 0 x 0. The overlay follows moves and resizes of
 * the target and its ancestors. A new begin replaces the old overlay, and ending, closing the
 * target's window or destroying the target removes it through deferred deletion.
 */
#include "STOverlayController.h"
#include "STOverlayView.h"
#include "STOverlayWindow.h"

#include <QCloseEvent>
#include <QtTest>

namespace {

class RefusingWindow : public QWidget
{
public:
    bool refuse = false;

protected:
    // The close is accepted only when refuse is false, so a test can make close() return false and
    // keep the window shown.
    void closeEvent(QCloseEvent *event) override { event->setAccepted(!refuse); }
};

// A window with a panel holding the target view, so that moves of an ancestor can be checked too.
struct Scene
{
    Scene()
    {
        window.resize(600, 400);
        panel.setGeometry(10, 10, 500, 350);
        target.setGeometry(50, 60, 300, 200);
        window.show();
    }
    // Counts overlays parented anywhere under the window, which is where child overlays live.
    // flushDeletes must run first for removed overlays to be gone.
    QList<STOverlayWindow *> overlays() const { return window.findChildren<STOverlayWindow *>(); }

    RefusingWindow window;
    QWidget panel{&window};
    QWidget target{&panel};
};

void flushDeletes()
{
    // Removed overlays are deleted later. Sending the posted deferred deletes now lets a test
    // check that they are gone without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

class TestOverlayWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fallsBackToAChildOverlayHere();
    void boxRules();
    void placementAndFollowing();
    void beginAndEndAreSafeToRepeat();
    void closingTheTargetWindowEndsIt();
    void destroyingTheTargetEndsIt();
};

void TestOverlayWindow::fallsBackToAChildOverlayHere()
{
    // The fallback is only reached where canPlaceWindows is false, so the test insists on the
    // offscreen platform.
    QCOMPARE(QGuiApplication::platformName(), "offscreen");
    QVERIFY(!STOverlayController::canPlaceWindows());
    Scene scene;
    STOverlayController controller;
    controller.beginOverlayToView(&scene.target, "Hello", 10, QSizeF(200, 80));
    QVERIFY(controller.isOverlay());
    STOverlayWindow *overlay = controller.overlayWindow();
    QCOMPARE(overlay->kind(), STOverlayWindow::Kind::ChildOverlay);
    QVERIFY(!overlay->isWindow());
    // The parent is the top-level window, not the target, so the overlay is positioned in window
    // coordinates.
    QCOMPARE(overlay->parentWidget(), &scene.window);
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->overlayView()->label(), "Hello");
    QCOMPARE(overlay->overlayView()->bezelRadius(), 10.0);

    // A 200 x 80 black box at 80 % in the middle of the target, over the window's background.
    const QImage image = scene.window.grab().toImage();
    const int background = qGray(image.pixel(5, 5));
    // The target's origin in the window is panel (10, 10) plus target (50, 60), that is (60, 70).
    // Centring 200 x 80 in 300 x 200 adds (50, 60), giving (110, 130).
    const QPoint box(60 + 50, 70 + 60);
    // Black at 80 % leaves a fifth of whatever background the style paints, sampled at (5, 5)
    // outside the panel, and 2 grey levels allow for rounding. Points 5 px inside the top and
    // bottom edges are dark, while points 5 px outside them are untouched.
    QVERIFY(qAbs(qGray(image.pixel(box + QPoint(100, 5))) - qRound(0.2 * background)) <= 2);
    QVERIFY(qAbs(qGray(image.pixel(box + QPoint(100, 75))) - qRound(0.2 * background)) <= 2);
    QCOMPARE(qGray(image.pixel(box + QPoint(100, -5))), background);
    QCOMPARE(qGray(image.pixel(box + QPoint(100, 85))), background);
}

void TestOverlayWindow::boxRules()
{
    // Pinned: 20 in from each edge of 300 x 200 leaves 260 x 160. Centred: (300 - 200) / 2 = 50
    // and (200 - 80) / 2 = 60.
    QCOMPARE(STOverlayWindow::pinnedRect(QSize(300, 200), 20), QRect(20, 20, 260, 160));
    QCOMPARE(STOverlayWindow::centredRect(QSize(300, 200), QSizeF(200, 80)), QRect(50, 60, 200, 80));

    Scene scene;
    STOverlayController controller;
    // Without a size or a margin the view gets no geometry at all.
    controller.beginOverlayToView(&scene.target, "unsized", 10);
    QCOMPARE(controller.overlayWindow()->overlayView()->geometry().size(), QSize(0, 0));
    controller.beginOverlayToView(&scene.target, "pinned", 10, 20.0);
    STOverlayWindow *overlay = controller.overlayWindow();
    QCOMPARE(overlay->overlayView()->geometry(), QRect(20, 20, 260, 160));
    // The rule holds when the window changes size.
    scene.target.resize(400, 300);
    // After the resize the pin gives 400 - 40 by 300 - 40.
    QCOMPARE(overlay->overlayView()->geometry(), QRect(20, 20, 360, 260));
}

void TestOverlayWindow::placementAndFollowing()
{
    Scene scene;
    STOverlayController controller;
    controller.beginOverlayToView(&scene.target, "Hello", 10, QSizeF(200, 80));
    STOverlayWindow *overlay = controller.overlayWindow();
    // The overlay takes the target's rectangle in window coordinates: (10 + 50, 10 + 60) at 300 x
    // 200.
    QCOMPARE(overlay->geometry(), QRect(60, 70, 300, 200));

    scene.target.move(80, 90);
    // Moving the target to (80, 90) inside the panel puts it at (90, 100) in the window.
    QCOMPARE(overlay->geometry(), QRect(90, 100, 300, 200));
    scene.target.resize(260, 120);
    QCOMPARE(overlay->geometry(), QRect(90, 100, 260, 120));
    // Re-centred in 260 x 120: (260 - 200) / 2 = 30 and (120 - 80) / 2 = 20.
    QCOMPARE(overlay->overlayView()->geometry(), QRect(30, 20, 200, 80));
    scene.panel.move(0, 0);
    // Moves of an ancestor are followed too: with the panel at the origin, the target sits at (80,
    // 90).
    QCOMPARE(overlay->geometry(), QRect(80, 90, 260, 120));

    // Covering the whole window.
    controller.beginOverlayToView(&scene.window, "all", 4, 0.0);
    QCOMPARE(controller.overlayWindow()->geometry(), QRect(0, 0, 600, 400));
    scene.window.resize(700, 500);
    QCOMPARE(controller.overlayWindow()->geometry(), QRect(0, 0, 700, 500));
}

void TestOverlayWindow::beginAndEndAreSafeToRepeat()
{
    Scene scene;
    STOverlayController controller;
    // Ending when nothing was begun does nothing.
    controller.endOverlay();
    QVERIFY(!controller.isOverlay());

    controller.beginOverlayToView(&scene.target, "one", 10, 5.0);
    QPointer<STOverlayWindow> first = controller.overlayWindow();
    controller.beginOverlayToView(&scene.target, "two", 10, 5.0);
    // The replaced overlay is only deleted once deferred deletions run.
    flushDeletes();
    QVERIFY(first.isNull());
    QCOMPARE(scene.overlays().size(), 1);
    QCOMPARE(controller.overlayWindow()->overlayView()->label(), "two");

    // The old overlay no longer follows the target: only the held one does, once.
    scene.target.move(0, 0);
    // The target at (0, 0) in the panel at (10, 10) puts the held overlay at (10, 10).
    QCOMPARE(controller.overlayWindow()->geometry().topLeft(), QPoint(10, 10));

    controller.endOverlay();
    controller.endOverlay();
    flushDeletes();
    QVERIFY(!controller.isOverlay());
    QVERIFY(scene.overlays().isEmpty());
    // A move after the end must not bring an overlay back.
    scene.target.move(20, 20);
    QVERIFY(!controller.isOverlay());
}

void TestOverlayWindow::closingTheTargetWindowEndsIt()
{
    Scene scene;
    STOverlayController controller;
    controller.beginOverlayToView(&scene.target, "Hello", 10, 5.0);

    // A window that refuses to close keeps its overlay.
    scene.window.refuse = true;
    QVERIFY(!scene.window.close());
    QVERIFY(controller.isOverlay());
    // Letting posted events run shows that the refused close left nothing pending that would end
    // the overlay.
    QTest::qWait(10);
    QVERIFY(controller.isOverlay());

    scene.window.refuse = false;
    QVERIFY(scene.window.close());
    // An accepted close ends the overlay at once, before deferred deletion removes the widget.
    QVERIFY(!controller.isOverlay());
    flushDeletes();
    QVERIFY(scene.overlays().isEmpty());
    // Hiding the window for other reasons is no close.
    scene.window.show();
    controller.beginOverlayToView(&scene.target, "Hello", 10, 5.0);
    scene.window.hide();
    QVERIFY(controller.isOverlay());
}

void TestOverlayWindow::destroyingTheTargetEndsIt()
{
    Scene scene;
    STOverlayController controller;
    // The target is made on the heap so it can be deleted while the overlay still follows it. Its
    // destruction must end the overlay at once.
    auto *target = new QWidget(&scene.panel);
    controller.beginOverlayToView(target, "Hello", 10, 5.0);
    delete target;
    QVERIFY(!controller.isOverlay());
    flushDeletes();
    QVERIFY(scene.overlays().isEmpty());
}

QTEST_MAIN(TestOverlayWindow)
#include "tst_overlaywindow.moc"
