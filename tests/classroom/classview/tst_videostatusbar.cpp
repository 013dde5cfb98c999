// The lesson status bar: its phases for a teacher and for everyone else, its texts, the end action and restarts.
// Ticks are driven by hand against a test clock.

#include "LocalizedStrings.h"
#include "NamedImageView.h"
#include "TestClock.h"
#include "TimerGate.h"
#include "VideoStatusBar.h"

#include <QLabel>
#include <QtTest>

namespace {
// Builds the expected count-down text from the localized template, filled with hours, minutes and
// seconds elapsed and whole minutes left. Rows compare against it, so the test does not depend on
// the template's wording.
QString notice(int hours, int minutes, int seconds, int minutesLeft)
{
    return formatLocalized(localizedString(QStringLiteral("VIDEO_VIEW_COUNTDOWN_NOTICE")),
                           {hours, minutes, seconds, minutesLeft});
}

// A lesson of 3000 s from t0 + 1000, a count-down margin of 300 s and a forced-close margin of 600 s.
struct Lesson
{
    // Each value is an absolute clock second. They are passed to startCountBegin in this order:
    // begin, red, warning, end.
    double begin, red, warning, end;
};
Lesson lesson(double t0, bool teacher)
{
    // The end includes the forced-close margin. For t0 = 0: begin 1000, end 1000 + 3000 + 600 =
    // 4600; a teacher's red is 3700 and warning 4000.
    const double begin = t0 + 1000, end = begin + 3000 + 600;
    if (teacher)
        return {begin, begin + 3000 - 300, begin + 3000, end};
    // A student's red and warning both equal the end, so nothing before the end turns red for
    // them.
    return {begin, end, end, end};
}
} // namespace

class TestVideoStatusBar : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newBarIsHiddenAndIdle()
    {
        VideoStatusBar bar(QRect(0, 0, 1280, 180));
        QVERIFY(bar.isHidden());
        QVERIFY(bar.textViewRecStatus()->isHidden());
        QCOMPARE(bar.textViewTime()->text(), QStringLiteral("00:00:00"));
        QCOMPARE(bar.textViewRecStatus()->text(), localizedString(QStringLiteral("VIDEO_VIEW_RECORD_STATUS")));
        QCOMPARE(bar.imageViewTime()->imageName(), QStringLiteral("whiteClock"));
        QVERIFY(!bar.isCounting());
        // The expected frames place the clock icon 32 from the left. The time text starts 12 past
        // the icon (32 + 24 + 12 = 68) and stops at the bar's middle (640). The recording label
        // ends 32 from the right edge (1150 + 98 = 1248).
        QCOMPARE(bar.imageViewTime()->geometry(), QRect(32, 132, 24, 24));
        QCOMPARE(bar.textViewTime()->geometry(), QRect(68, 127, 640 - 68, 26));
        QCOMPARE(bar.textViewRecStatus()->geometry(), QRect(1150, 124, 98, 32));
    }

    // Each row: a fresh start, then one tick at begin + offset.
    void phases_data()
    {
        QTest::addColumn<bool>("teacher");
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("red");
        QTest::newRow("teacher, before the start") << true << -10.0 << false << "00:00:00" << false;
        // Exactly at begin, the expected text is already the notice form, with 3600 s = 60 minutes
        // left, and the look stays white.
        QTest::newRow("teacher, at the start") << true << 0.0 << true << notice(0, 0, 0, 60) << false;
        // 125.4 s shows as 00:02:05: the fraction is dropped, not rounded.
        QTest::newRow("teacher, elapsed") << true << 125.4 << true << "00:02:05" << false;
        // 2800 s is past the teacher's red at 2700 but before the warning at 3000, so the elapsed
        // time is shown in red.
        QTest::newRow("teacher, red") << true << 2800.0 << true << "00:46:40" << true;
        // 3100 s elapsed is 0:51:40. The 500 s left to the end (8.3 minutes) show as 9, rounded
        // up.
        QTest::newRow("teacher, notice") << true << 3100.0 << true << notice(0, 51, 40, 9) << true;
        QTest::newRow("teacher, at the end") << true << 3600.0 << true << notice(1, 0, 0, 0) << true;
        // Half a second past the end, the bar hides and its text is back to 00:00:00.
        QTest::newRow("teacher, after the end") << true << 3600.5 << false << "00:00:00" << false;
        QTest::newRow("student, before the start") << false << -0.5 << false << "00:00:00" << false;
        // Past the 3000 s duration a student still sees white elapsed time, since red waits for
        // the end.
        QTest::newRow("student, elapsed past the duration") << false << 3500.0 << true << "00:58:20" << false;
        QTest::newRow("student, at the end") << false << 3600.0 << true << notice(1, 0, 0, 0) << false;
        QTest::newRow("student, after the end") << false << 3601.0 << false << "00:00:00" << false;
    }
    void phases()
    {
        QFETCH(bool, teacher);
        QFETCH(double, offset);
        QFETCH(bool, shown);
        QFETCH(QString, text);
        QFETCH(bool, red);
        TestClock clock;
        VideoStatusBar bar(QRect(0, 0, 1280, 180));
        const Lesson times = lesson(clock.now, teacher);
        // Starting alone leaves the bar hidden; only handleTimer reads clock.now and updates the
        // bar.
        bar.startCountBegin(times.begin, times.red, times.warning, times.end);
        QVERIFY(bar.isHidden());
        clock.now = times.begin + offset;
        bar.handleTimer();
        QCOMPARE(!bar.isHidden(), shown);
        QCOMPARE(bar.textViewTime()->text(), text);
        QCOMPARE(bar.imageViewTime()->imageName(), red ? QStringLiteral("redClock") : QStringLiteral("whiteClock"));
        QCOMPARE(bar.timeTextColor(), red ? VideoStatusBar::myRedColor() : QColor(Qt::white));
    }

    void elapsedTimeText_data()
    {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("text");
        QTest::newRow("one second") << 1.9 << "00:00:01";
        QTest::newRow("hours, minutes, seconds") << 3725.0 << "01:02:05";
        // 90061 s is 25 h 1 min 1 s; the hours field wraps to 01.
        QTest::newRow("hours wrap at 24") << 90061.0 << "01:01:01";
    }
    void elapsedTimeText()
    {
        QFETCH(double, elapsed);
        QFETCH(QString, text);
        TestClock clock;
        VideoStatusBar bar;
        // The end lies 200000 s past begin, beyond every row's elapsed time.
        // fomattedDisplayWithInterval takes an absolute time, hence 1000 + elapsed.
        bar.startCountBegin(1000, 0, 0, 1000 + 200000);
        QCOMPARE(bar.fomattedDisplayWithInterval(1000 + elapsed), text);
    }

    // Red and warning before the start fall back to the end: white elapsed time until the end.
    void earlyRedAndWarningMoveToTheEnd()
    {
        TestClock clock;
        VideoStatusBar bar;
        bar.startCountBegin(1000, 0, 0, 2000);
        QCOMPARE(bar.countBeginWithRedColorWarning(), 2000.0);
        QCOMPARE(bar.countBeginWithRedColor(), 2000.0);
        clock.now = 1999;
        bar.handleTimer();
        // At 1999, 999 s have elapsed (16:39), and the text is still white one second before the
        // end.
        QCOMPARE(bar.textViewTime()->text(), QStringLiteral("00:16:39"));
        QCOMPARE(bar.timeTextColor(), QColor(Qt::white));
    }

    void endActionIsSentOnce()
    {
        TestClock clock;
        VideoStatusBar bar;
        QList<QObject *> senders;
        QObject target;
        bar.setStopAction([&](QObject *sender) { senders.append(sender); }, &target);
        // Red and warning come at once and the end two seconds later. Five one-second ticks go
        // past the end, but the action must run once, with the bar as sender.
        bar.startCountBegin(clock.now, clock.now, clock.now, clock.now + 2);
        for (int tick = 1; tick <= 5; ++tick) {
            clock.now += 1;
            bar.handleTimer();
        }
        QCOMPARE(senders, QList<QObject *>{&bar});
        QVERIFY(bar.isHidden());
        QVERIFY(!bar.isCounting());
    }

    void stopAndRestart()
    {
        TestClock clock;
        VideoStatusBar bar;
        int ends = 0;
        bar.setStopAction([&](QObject *) { ++ends; });
        const Lesson times = lesson(clock.now, true);
        bar.startCountBegin(times.begin, times.red, times.warning, times.end);
        clock.now = times.red + 1;
        bar.handleTimer();
        QCOMPARE(bar.imageViewTime()->imageName(), QStringLiteral("redClock"));

        // After stopCount, a tick past the old end must not send the end action.
        bar.stopCount();
        QVERIFY(bar.isHidden());
        QVERIFY(!bar.isCounting());
        clock.now = times.end + 1;
        bar.handleTimer();
        QCOMPARE(ends, 0);

        // A new start returns to the white look at once.
        bar.startCountBegin(clock.now, clock.now + 100, clock.now + 200, clock.now + 300);
        QVERIFY(bar.isCounting());
        QCOMPARE(bar.imageViewTime()->imageName(), QStringLiteral("whiteClock"));
        QCOMPARE(bar.timeTextColor(), QColor(Qt::white));

        // A start that schedules nothing still ends the running count.
        bar.startCountBegin(clock.now + 10, 0, 0, clock.now + 10);
        QVERIFY(!bar.isCounting());
        clock.now += 1000;
        bar.handleTimer();
        QCOMPARE(ends, 0);
    }

    // Ticks go through the gate, each aimed at the next turn of a second (tst_clockticks checks when they land).
    void ticksGoThroughTheGate()
    {
        VideoStatusBar bar;
        bar.startCountBegin(1000, 0, 0, 2000);
        // The timer is found by type among the bar's children. Its interval is at most 1005 ms,
        // enough to reach the next whole second.
        auto *timer = bar.findChild<GatedTimer *>();
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QVERIFY(timer->interval() > 0 && timer->interval() <= 1005);
    }

    void recordingStatusShowsOnlyWithTheBar()
    {
        TestClock clock;
        VideoStatusBar bar;
        // The recording label can be unhidden while the bar itself is still hidden.
        bar.setRecStatusHidden(false);
        QVERIFY(!bar.textViewRecStatus()->isHidden());
        QVERIFY(bar.isHidden());
        // Begin lies 5 s in the past, so the first tick shows the bar.
        bar.startCountBegin(clock.now - 5, clock.now + 100, clock.now + 100, clock.now + 100);
        bar.handleTimer();
        // The label is visible only through the now-shown bar, and it is drawn in green (3, 213,
        // 42).
        QVERIFY(bar.textViewRecStatus()->isVisibleTo(&bar) && !bar.isHidden());
        QCOMPARE(bar.textViewRecStatus()->palette().color(QPalette::WindowText), QColor(3, 213, 42));
        bar.setRecStatusHidden(true);
        QVERIFY(bar.textViewRecStatus()->isHidden());
    }
};

QTEST_MAIN(TestVideoStatusBar)
#include "tst_videostatusbar.moc"
