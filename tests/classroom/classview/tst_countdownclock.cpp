// The count-down clock: the minutes left, the stop action at the start time, and stopping by hand.

#include "CountDownClock.h"
#include "LocalizedStrings.h"
#include "NamedImageView.h"
#include "TestClock.h"
#include "TimerGate.h"

#include <QLabel>
#include <QtTest>

namespace {
// The expected notice for a number of minutes, built from the same localized template, so the
// comparisons do not depend on the language.
QString notice(int minutes)
{
    return formatLocalized(localizedString(QStringLiteral("VIDEO_VIEW_COUNT_DOWN_CLOCK_NOTICE")), {minutes});
}
} // namespace

class TestCountDownClock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A fresh clock is hidden, has status 0 and shows "- - -". Its gray alarm image fills the
    // 160x160 frame, and the notice is inset 10 px at the sides, spanning y 90 to 150.
    void newClockIsHiddenAndNeverStarted()
    {
        CountDownClock clock(QRect(0, 0, 160, 160));
        QVERIFY(clock.isHidden());
        QCOMPARE(clock.getCountDownStatus(), 0);
        QCOMPARE(clock.textViewNotice()->text(), QStringLiteral("- - -"));
        QCOMPARE(clock.imageViewAlarm()->imageName(), QStringLiteral("grayAlarm"));
        QCOMPARE(clock.imageViewAlarm()->geometry(), QRect(0, 0, 160, 160));
        QCOMPARE(clock.textViewNotice()->geometry(), QRect(10, 90, 140, 60));
    }

    // Worked case: the end is 600 s ahead. After 1 s, 599 s remain and the notice reads 10
    // minutes. At the end exactly, it reads 0 and no action is sent yet. Half a second later, the
    // action is sent with the clock as sender. Meanwhile the status moves from 1 (counting) to 2
    // (stopped).
    void countsDownAndSendsItsActionOnce()
    {
        TestClock time;
        CountDownClock clock;
        const double start = time.now + 600;
        clock.startCountDownUntil(start);
        QList<QObject *> senders;
        clock.setStopAction([&](QObject *sender) { senders.append(sender); });
        QVERIFY(!clock.isHidden());
        QCOMPARE(clock.getCountDownStatus(), 1);
        QCOMPARE(clock.textViewNotice()->text(), QStringLiteral("- - -"));
        auto *timer = clock.findChild<GatedTimer *>();
        // The timer's interval is at most 1005 ms rather than fixed, since each tick is aimed at
        // the next turn of the shown value.
        QVERIFY(timer && timer->isActive() && timer->interval() > 0 && timer->interval() <= 1005);

        time.now += 1;
        clock.handleTimer();
        QCOMPARE(clock.textViewNotice()->text(), notice(10));
        time.now = start;
        clock.handleTimer();
        QCOMPARE(clock.textViewNotice()->text(), notice(0));
        QVERIFY(senders.isEmpty());

        time.now = start + 0.5;
        clock.handleTimer();
        // The second tick past the end must not send the action again.
        clock.handleTimer();
        QCOMPARE(senders, QList<QObject *>{&clock});
        QCOMPARE(clock.getCountDownStatus(), 2);
        QVERIFY(clock.isHidden());
        QVERIFY(!clock.isCounting());
    }

    // A manual stop sets status 2 and hides the clock without calling the action. It also drops
    // the action, so a restart with no new setStopAction ends without any call.
    void stopByHandSendsNothingAndClearsTheAction()
    {
        TestClock time;
        CountDownClock clock;
        int stops = 0;
        clock.startCountDownUntil(time.now + 60);
        clock.setStopAction([&](QObject *) { ++stops; });
        clock.stopCount();
        QCOMPARE(clock.getCountDownStatus(), 2);
        QVERIFY(clock.isHidden());
        QVERIFY(!clock.isCounting());

        // Started again without a new action: the end passes silently.
        clock.startCountDownUntil(time.now + 60);
        QCOMPARE(clock.getCountDownStatus(), 1);
        QVERIFY(clock.isCounting() && !clock.isHidden());
        time.now += 61;
        clock.handleTimer();
        QCOMPARE(stops, 0);
        QCOMPARE(clock.getCountDownStatus(), 2);
    }
};

QTEST_MAIN(TestCountDownClock)
#include "tst_countdownclock.moc"
