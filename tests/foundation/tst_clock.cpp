#include "Clock.h"

#include <QtTest>
#include <limits>

class TestClock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void minutesLeft_data()
    {
        QTest::addColumn<double>("left");
        QTest::addColumn<int>("minutes");
        QTest::newRow("599 s") << 599.0 << 10;
        QTest::newRow("61 s") << 61.0 << 2;
        QTest::newRow("60 s") << 60.0 << 1;
        QTest::newRow("60.5 s") << 60.5 << 1;
        QTest::newRow("1 s") << 1.0 << 1;
        QTest::newRow("0.5 s") << 0.5 << 0;
        QTest::newRow("past") << -120.0 << 0;
        QTest::newRow("far future") << 1e300 << std::numeric_limits<int>::max();
    }
    // One formula for both lesson clocks.
    void minutesLeft()
    {
        QFETCH(double, left);
        QFETCH(int, minutes);
        QCOMPARE(Clock::minutesLeft(5000 + left, 5000), minutes);
    }

    void msUntilNextSecond_data()
    {
        QTest::addColumn<double>("anchor");
        QTest::addColumn<double>("now");
        QTest::addColumn<int>("ms");
        QTest::newRow("on the turn") << 1000.0 << 1010.0 << 1005;
        QTest::newRow("just after") << 1000.0 << 1010.001 << 1004;
        QTest::newRow("mid second") << 1000.0 << 1010.5 << 505;
        QTest::newRow("just before") << 1000.0 << 1010.999 << 6;
        QTest::newRow("fractional anchor") << 1000.25 << 1010.5 << 755;
        QTest::newRow("before the anchor") << 1000.0 << 999.75 << 255;
    }
    void msUntilNextSecond()
    {
        QFETCH(double, anchor);
        QFETCH(double, now);
        QFETCH(int, ms);
        QVERIFY(qAbs(Clock::msUntilNextSecond(anchor, now) - ms) <= 1);
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
