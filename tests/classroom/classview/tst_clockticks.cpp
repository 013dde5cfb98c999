#include "Clock.h"
#include "CountDownClock.h"
#include "VideoStatusBar.h"

#include <QDateTime>
#include <QtTest>
#include <cmath>

namespace {
double wallClock()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Where an instant falls within the second that began at anchor + k.
double phase(double anchor, double when)
{
    const double since = when - anchor;
    return since - std::floor(since);
}
} // namespace

// Both clocks run on the real wall clock here: what is checked is when their ticks land.
class TestClockTicks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A tick that lands anywhere in the second can show a second twice or skip one when the timer drifts:
    // each tick must come just after the displayed value turns. The counts start 0.6 s into a second, where a
    // plain one-second timer would keep ticking.
    void ticksLandJustAfterTheTurn()
    {
        QList<double> reads;
        Clock::setSource([&reads] {
            const double now = wallClock();
            reads.append(now);
            return now;
        });
        const double start = wallClock();
        const double begin = start - 100.6;
        const double end = start + 600.4;
        VideoStatusBar bar;
        bar.startCountBegin(begin, begin, begin, begin + 10000);
        CountDownClock clock;
        clock.startCountDownUntil(end);
        reads.clear();

        QTRY_VERIFY_WITH_TIMEOUT(reads.size() >= 8, 20000);
        Clock::setSource({});
        // Each clock reads the clock once to act and once to aim its next tick.
        int late = 0;
        for (double read : std::as_const(reads)) {
            // The status bar's turns and the count-down's turns fall at the same phase of the second here.
            if (phase(begin, read) > 0.4)
                ++late;
        }
        QVERIFY2(late == 0,
                 qPrintable(QStringLiteral("%1 of %2 ticks came late in their second").arg(late).arg(reads.size())));
        QVERIFY(bar.isCounting() && clock.isCounting());
    }
};

QTEST_MAIN(TestClockTicks)
#include "tst_clockticks.moc"
