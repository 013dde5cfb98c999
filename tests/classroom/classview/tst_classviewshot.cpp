// Renders the class view with the simulated engine painting into its tiles, in both layouts, into PNG files in
// the build folder, for a person to look at. It checks only that the pictures were made and that the engine's
// renderers fill their tiles.

#include "CountDownClock.h"
#include "SimulatedEngine.h"
#include "TestClock.h"
#include "VideoCanvas.h"
#include "VideoControlBar.h"
#include "VideoStatusBar.h"
#include "VideoView.h"

#include <QtTest>

namespace {
// Remote user ids, distinct from the local id 1001 that the test joins with below.
constexpr quint64 kTeacherUid = 1002;
constexpr quint64 kAssistantUid = 1003;

// Registers a remote user of the given frame size with the engine and binds that uid to the tile's
// render view through setupRemoteVideo. It then marks the tile online with the same size and
// network quality 1, so the view treats the user as present.
void showRemote(SimulatedEngine &engine, VideoCanvas *tile, quint64 uid, QSize size)
{
    engine.addRemoteUser(uid, size);
    RtcVideoCanvas canvas;
    canvas.uid = uid;
    canvas.view = tile->videoView();
    engine.setupRemoteVideo(canvas);
    tile->setUserOnline(true);
    tile->setVideoSize(size);
    tile->setNetstatStrength(1);
}

// Saves to the folder named by VALDRIN_BUILD_DIR, or to the current directory when that is unset.
// Returns the written path, or an empty string when the grab is null or the save fails, so callers
// can QVERIFY on emptiness.
QString savedShot(QWidget &widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VALDRIN_BUILD_DIR", QDir::currentPath());
    const QString path = QDir(folder).filePath(name);
    const QPixmap shot = widget.grab();
    return !shot.isNull() && shot.save(path) ? path : QString();
}

// Every renderer widget the engine put into a tile's render view covers that view.
void verifyRenderersFill(VideoCanvas *tile)
{
    // Only direct children of the render view count as renderers; the QVERIFY fails when the
    // engine put none there.
    const auto children = tile->videoView()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    QVERIFY(!children.isEmpty());
    for (QWidget *child : children)
        QCOMPARE(child->geometry(), tile->videoView()->rect());
}
} // namespace

class TestClassViewShot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void classView()
    {
        TestClock time;
        SimulatedEngine engine(QStringLiteral("app"));
        engine.enableVideo();
        engine.setLocalVideoSize(QSize(1280, 720));
        // The join must return 0, and deliverPendingEvents must then return true before any tile
        // is bound.
        QCOMPARE(engine.joinChannelByToken({}, QStringLiteral("lesson"), {}, 1001, nullptr), 0);
        QVERIFY(engine.deliverPendingEvents());

        VideoView area(QRect(0, 0, 1280, 720));
        area.setUserTypeMine(0);
        showRemote(engine, area.videoCanvasTeacher(), kTeacherUid, QSize(640, 480));
        RtcVideoCanvas local;
        local.view = area.videoCanvasStudent()->videoView();
        engine.setupLocalVideo(&local);
        // The student tile shows the local camera at the 1280x720 size given to the engine above,
        // with quality 3. The assistant tile stays offline, showing quality 0.
        area.videoCanvasStudent()->setUserOnline(true);
        area.videoCanvasStudent()->setVideoSize(QSizeF(1280, 720));
        area.videoCanvasStudent()->setNetstatStrength(3);
        area.videoCanvasAssistant()->setNetstatStrength(0);
        area.controlBar()->setShareScreenEnable(true);
        area.statusBar()->setRecStatusHidden(false);
        // The class began 3725 s (1 h 2 min 5 s) ago. Calling handleTimer directly sets the bar's
        // text before the grab, without waiting for its timer.
        area.statusBar()->startCountBegin(time.now - 3725, time.now + 600, time.now + 900, time.now + 1500);
        area.statusBar()->handleTimer();
        area.show();
        // 599 s remain, which the count-down test shows as a 10-minute notice; handleTimer again
        // updates the text at once.
        area.startCountDownUntil(time.now + 599);
        area.countDownClock()->handleTimer();
        // Lets the event loop run for 200 ms so the show and layout events are processed before
        // geometries are checked.
        QTest::qWait(200);
        verifyRenderersFill(area.videoCanvasTeacher());
        verifyRenderersFill(area.videoCanvasStudent());

        const QString first = savedShot(area, QStringLiteral("classview-large-small.png"));
        QVERIFY(!first.isEmpty());
        qInfo() << "wrote" << first;

        // The assistant comes online before the switch, so all three tiles take part in the
        // side-by-side layout. stopCount hides the clock, as the count-down test checks, so the
        // second picture shows no clock.
        showRemote(engine, area.videoCanvasAssistant(), kAssistantUid, QSize(640, 480));
        area.countDownClock()->stopCount();
        area.changeViewLayoutMode();
        QTest::qWait(200);
        for (VideoCanvas *tile : area.slCanvasArray())
            verifyRenderersFill(tile);
        const QString second = savedShot(area, QStringLiteral("classview-side-by-side.png"));
        QVERIFY(!second.isEmpty());
        qInfo() << "wrote" << second;
    }
};

QTEST_MAIN(TestClassViewShot)
#include "tst_classviewshot.moc"
