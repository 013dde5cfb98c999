// The class view as a widget: construction, the tile order by user type, clicks, switching the layout, the
// count-down start, and how it applies its layouts to the tiles. The numbers of the layouts themselves are
// checked in tst_videolayout.

#include "CountDownClock.h"
#include "PressRecorder.h"
#include "TestClock.h"
#include "VideoCanvas.h"
#include "VideoControlBar.h"
#include "VideoStatusBar.h"
#include "VideoView.h"

#include <QtTest>

namespace {
// Every view in these tests gets this 1280 × 720 frame.
const QRect kFrame(0, 0, 1280, 720);

// The layout fits each tile to its video size. For example, 640 × 480 fitted to 720 high becomes
// 960 × 720, centred at x 160.
void setOnline(VideoCanvas *tile, QSizeF videoSize)
{
    tile->setUserOnline(true);
    tile->setVideoSize(videoSize);
}
} // namespace

class TestVideoView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void construction()
    {
        VideoView area(kFrame);
        // A new view is in the large-and-small mode (1) for user type 0. It has no tile order
        // until a layout runs.
        QCOMPARE(area.layoutMode(), 1);
        QCOMPARE(area.userType(), 0);
        QVERIFY(area.slCanvasArray().isEmpty());
        for (VideoCanvas *tile : {area.videoCanvasTeacher(), area.videoCanvasAssistant(), area.videoCanvasStudent()})
            QVERIFY(!tile->getUserOnline() && !tile->getPlaceHolderHidden());
        // The first layout placed only the clock and the bars.
        QCOMPARE(area.videoCanvasTeacher()->geometry(), kFrame);
        QCOMPARE(area.videoCanvasStudent()->geometry(), QRect(0, 0, 320, 180));
        // The clock is centred: (1280 − 160) / 2 = 560 and (720 − 160) / 2 = 280. Both bars take
        // the bottom 180 px (720 − 180 = 540).
        QCOMPARE(area.countDownClock()->geometry(), QRect(560, 280, 160, 160));
        QCOMPARE(area.statusBar()->geometry(), QRect(0, 540, 1280, 180));
        QCOMPARE(area.controlBar()->geometry(), QRect(0, 540, 1280, 180));

        // The first invalidateViewLayout fills the order; for user type 0 it is teacher,
        // assistant, student.
        area.invalidateViewLayout();
        QCOMPARE(area.slCanvasArray(), (QList<VideoCanvas *>{area.videoCanvasTeacher(), area.videoCanvasAssistant(),
                                                             area.videoCanvasStudent()}));
    }

    void userTypeOrder_data()
    {
        QTest::addColumn<qint64>("userType");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("student") << qint64(0) << QStringList{"teacher", "assistant", "student"};
        // For a teacher, the student's tile leads and the own tile comes last. Types 2 and 3 give
        // the same order.
        QTest::newRow("teacher") << qint64(1) << QStringList{"student", "assistant", "teacher"};
        QTest::newRow("assistant") << qint64(2) << QStringList{"teacher", "student", "assistant"};
        QTest::newRow("other") << qint64(3) << QStringList{"teacher", "student", "assistant"};
    }
    void userTypeOrder()
    {
        QFETCH(qint64, userType);
        QFETCH(QStringList, order);
        VideoView area(kFrame);
        const QHash<VideoCanvas *, QString> names{{area.videoCanvasTeacher(), "teacher"},
                                                  {area.videoCanvasStudent(), "student"},
                                                  {area.videoCanvasAssistant(), "assistant"}};
        const QRect before = area.videoCanvasStudent()->geometry();
        area.setUserTypeMine(userType);
        QStringList actual;
        for (VideoCanvas *tile : area.slCanvasArray())
            actual.append(names.value(tile));
        QCOMPARE(actual, order);
        // setUserTypeMine only reorders; it lays nothing out, so the frames stay as they were.
        QCOMPARE(area.videoCanvasStudent()->geometry(), before);
    }

    // The widget applies the layout: frames in whole pixels, visibility, placeholders, borders and z-order.
    void appliesTheLargeAndSmallLayout()
    {
        VideoView area(kFrame);
        area.setUserTypeMine(0);
        setOnline(area.videoCanvasTeacher(), {640, 480});
        setOnline(area.videoCanvasAssistant(), {1280, 720});
        setOnline(area.videoCanvasStudent(), {480, 640});
        area.invalidateViewLayout();
        // The 4:3 teacher video fills the height: 960 × 720 at x 160.
        QCOMPARE(area.videoCanvasTeacher()->geometry(), QRect(160, 0, 960, 720));
        // The small tiles form a right column 240 wide, 5 from the top and right edges (1035 + 240
        // = 1275). The 16:9 assistant is 135 high. The portrait student (3:4) is 320 high, stacked
        // directly below at 5 + 135 = 140.
        QCOMPARE(area.videoCanvasAssistant()->geometry(), QRect(1035, 5, 240, 135));
        QCOMPARE(area.videoCanvasStudent()->geometry(), QRect(1035, 140, 240, 320));
        QVERIFY(!area.videoCanvasTeacher()->getShowBoarder());
        QVERIFY(area.videoCanvasAssistant()->getShowBoarder() && area.videoCanvasStudent()->getShowBoarder());
        const QObjectList expectedOrder{area.videoCanvasTeacher(), area.videoCanvasAssistant(),
                                        area.videoCanvasStudent(), area.countDownClock(),
                                        area.statusBar(),          area.controlBar()};
        // Children are stacked in list order. The tiles must lie under the clock, then the status
        // bar, then the control bar on top.
        QCOMPARE(area.children().mid(area.children().size() - 6), expectedOrder);

        area.videoCanvasTeacher()->setUserOnline(false);
        area.invalidateViewLayout();
        QVERIFY(area.videoCanvasTeacher()->isHidden());
        // With the teacher offline and hidden, the assistant becomes large. Its 16:9 video fills
        // the whole frame.
        QCOMPARE(area.videoCanvasAssistant()->geometry(), kFrame);
    }

    void clickMakesASmallTileLarge()
    {
        VideoView area(kFrame);
        area.setUserTypeMine(0);
        for (VideoCanvas *tile : area.slCanvasArray())
            setOnline(tile, {640, 480});
        area.invalidateViewLayout();
        VideoCanvas *teacher = area.videoCanvasTeacher();
        VideoCanvas *assistant = area.videoCanvasAssistant();
        VideoCanvas *student = area.videoCanvasStudent();

        QTest::mousePress(student, Qt::LeftButton, {}, QPoint(10, 10));
        // Clicking a small tile swaps it with the large one, positions 0 and 2. The assistant
        // keeps the middle place.
        QCOMPARE(area.slCanvasArray(), (QList<VideoCanvas *>{student, assistant, teacher}));
        QCOMPARE(student->geometry(), QRect(160, 0, 960, 720));
        // With every video 4:3, the small tiles are 240 × 180. The teacher now sits below the
        // assistant at 5 + 180 = 185.
        QCOMPARE(teacher->geometry(), QRect(1035, 185, 240, 180));

        // A click on the tile that is already large leaves the order as it is.
        QTest::mousePress(student, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(area.slCanvasArray(), (QList<VideoCanvas *>{student, assistant, teacher}));

        // Side by side a click changes nothing; switching back keeps the order the clicks made.
        area.changeViewLayoutMode();
        // changeViewLayoutMode toggles between 1 and 0.
        QCOMPARE(area.layoutMode(), 0);
        QTest::mousePress(assistant, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(area.slCanvasArray(), (QList<VideoCanvas *>{student, assistant, teacher}));
        area.changeViewLayoutMode();
        QCOMPARE(area.layoutMode(), 1);
        QCOMPARE(area.slCanvasArray(), (QList<VideoCanvas *>{student, assistant, teacher}));
        QCOMPARE(student->geometry(), QRect(160, 0, 960, 720));
    }

    void switchingTheLayoutSetsTheBorders()
    {
        VideoView area(kFrame);
        area.setUserTypeMine(1);
        for (VideoCanvas *tile : area.slCanvasArray())
            setOnline(tile, {1280, 720});
        area.invalidateViewLayout();
        area.changeViewLayoutMode();
        for (VideoCanvas *tile : area.slCanvasArray())
            QVERIFY(!tile->getShowBoarder());
        // A teacher sees the student first, the assistant second and the own tile under it on the right.
        QCOMPARE(area.videoCanvasStudent()->geometry(), QRect(0, 180, 640, 360));
        QCOMPARE(area.videoCanvasAssistant()->geometry(), QRect(640, 0, 640, 360));
        QCOMPARE(area.videoCanvasTeacher()->geometry(), QRect(640, 360, 640, 360));
        const QObjectList expectedOrder{area.videoCanvasTeacher(), area.videoCanvasAssistant(),
                                        area.videoCanvasStudent()};
        // In side-by-side mode the three tiles still sit below the clock and bars. Among
        // themselves they are teacher, assistant, student.
        QCOMPARE(area.children().mid(area.children().size() - 6, 3), expectedOrder);

        area.changeViewLayoutMode();
        const auto order = area.slCanvasArray();
        // Back in mode 1, only the large tile goes without a border.
        QVERIFY(!order[0]->getShowBoarder() && order[1]->getShowBoarder() && order[2]->getShowBoarder());
    }

    void countDownStartHidesTheLargePlaceholderWhileAhead()
    {
        TestClock time;
        VideoView area(kFrame);
        area.setUserTypeMine(0);
        area.invalidateViewLayout();
        VideoCanvas *large = area.slCanvasArray().first();
        int stops = 0;

        // A deadline already past leaves the large tile's placeholder shown.
        area.startCountDownUntil(time.now - 1);
        QVERIFY(!large->getPlaceHolderHidden());
        area.startCountDownUntil(time.now + 120);
        // A stop action set after the start still receives the clock's end, with the clock as
        // sender.
        area.setStopAction([&](QObject *sender) {
            QCOMPARE(sender, area.countDownClock());
            ++stops;
        });
        QVERIFY(large->getPlaceHolderHidden());
        QCOMPARE(area.countDownClock()->getCountDownStatus(), 1);
        QVERIFY(!area.countDownClock()->isHidden());

        // While it counts, layouts keep the offline large tile's placeholder hidden; after its end they show it.
        area.invalidateViewLayout();
        QVERIFY(large->getPlaceHolderHidden());
        // One second past the deadline, a tick ends the count and sends the action once. The next
        // layout shows the placeholder again.
        time.now += 121;
        area.countDownClock()->handleTimer();
        QCOMPARE(stops, 1);
        area.invalidateViewLayout();
        QVERIFY(!large->getPlaceHolderHidden());

        // Side by side the start only starts the clock.
        area.changeViewLayoutMode();
        // The layout is now side by side (0).
        area.startCountDownUntil(time.now + 120);
        QCOMPARE(area.countDownClock()->getCountDownStatus(), 1);
        QVERIFY(!large->getPlaceHolderHidden());
    }

    void showingLaysOutAndResetsTheControlBar()
    {
        VideoView area(kFrame);
        // The mute status is set while the view is hidden. Showing the view lays out the tiles and
        // puts the mute button back at its muteButton image.
        area.hide();
        area.controlBar()->setMuteStatus(true);
        area.show();
        QCOMPARE(area.slCanvasArray().size(), 3);
        QCOMPARE(area.controlBar()->buttonMute()->imageName(), QStringLiteral("muteButton"));
    }

    void pressOnTheBackgroundStopsThere()
    {
        // The parent window counts the presses that reach it.
        PressRecorder window;
        window.resize(kFrame.size());
        auto *area = new VideoView(kFrame, &window);
        area->setUserTypeMine(0);
        setOnline(area->videoCanvasTeacher(), {640, 480});
        area->invalidateViewLayout();
        // Left of the letterboxed large tile, above the bars.
        QTest::mousePress(area, Qt::LeftButton, {}, QPoint(50, 300));
        // The view takes the press: none reaches the window, and the tile order does not change.
        QCOMPARE(window.presses, 0);
        QCOMPARE(area->slCanvasArray().first(), area->videoCanvasTeacher());
    }
};

QTEST_MAIN(TestVideoView)
#include "tst_videoview.moc"
