#include "TimerGate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <optional>

namespace {
// A single-shot timer whose time-out has already fallen while the gate was held (holds times).
struct OwedTimeout
{
    explicit OwedTimeout(int holds = 1)
    {
        for (int i = 0; i < holds; ++i)
            TimerGate::shared().hold();
        timer.setSingleShot(true);
        timer.start(10);
        QTest::qWait(60);
    }
    GatedTimer timer;
    QSignalSpy spy{&timer, &GatedTimer::timeout};
};
} // namespace

class TestTimerGate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();

    void firesWhileTheGateIsOpen();
    void singleShotIsHeldWhileTheGateIsHeld();
    void repeatingTicksCollapseIntoOneAfterRelease();
    void stopWhilePendingDropsTheTimeout();
    void nestedHoldsReleaseOnlyAtTheLast();
    void restartWhilePendingStartsAfresh();
    void staticSingleShotRunsThroughTheGate();
    void staticSingleShotIsDroppedWithItsContext();
};

void TestTimerGate::cleanup()
{
    while (TimerGate::shared().isHeld())
        TimerGate::shared().release();
    QCoreApplication::processEvents();
}

void TestTimerGate::firesWhileTheGateIsOpen()
{
    GatedTimer timer;
    QSignalSpy spy(&timer, &GatedTimer::timeout);
    timer.setInterval(20);
    timer.start();
    QVERIFY(timer.isActive());
    QVERIFY(spy.wait(2000));
    QCOMPARE(spy.count(), 1);
    QVERIFY(timer.isActive()); // repeating by default, as QTimer
    QVERIFY(spy.wait(2000));
    timer.stop();
    QVERIFY(!timer.isActive());
}

void TestTimerGate::singleShotIsHeldWhileTheGateIsHeld()
{
    GatedTimer timer;
    timer.setSingleShot(true);
    QSignalSpy spy(&timer, &GatedTimer::timeout);
    std::optional<TimerGate::Scope> scope;
    scope.emplace();
    timer.start(10);
    QTest::qWait(120);
    QCOMPARE(spy.count(), 0);
    QVERIFY(timer.isActive()); // it still owes its time-out
    scope.reset();
    QVERIFY(!TimerGate::shared().isHeld());
    // Delivered after the releasing code has returned to the event loop, not inside the release.
    QCOMPARE(spy.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 2000);
    QVERIFY(!timer.isActive());
    QTest::qWait(50);
    QCOMPARE(spy.count(), 1);
}

void TestTimerGate::repeatingTicksCollapseIntoOneAfterRelease()
{
    GatedTimer timer;
    QSignalSpy spy(&timer, &GatedTimer::timeout);
    timer.start(40);
    TimerGate::shared().hold();
    QTest::qWait(300); // about seven ticks fall while held
    QCOMPARE(spy.count(), 0);
    QElapsedTimer sinceRelease;
    sinceRelease.start();
    TimerGate::shared().release();
    QCoreApplication::processEvents();
    // One for all the ticks that fell while held, and only the ticks that fell due since the release besides (a
    // loaded machine may take a period or more to get through the events).
    const qsizetype delivered = spy.count();
    QVERIFY(delivered >= 1);
    QVERIFY2(delivered <= 1 + sinceRelease.elapsed() / 40, qPrintable(QString::number(delivered)));
    // And it goes on ticking.
    QVERIFY(spy.wait(2000));
    QVERIFY(spy.count() > delivered);
}

void TestTimerGate::stopWhilePendingDropsTheTimeout()
{
    OwedTimeout owed;
    QVERIFY(owed.timer.isActive());
    owed.timer.stop();
    QVERIFY(!owed.timer.isActive());
    TimerGate::shared().release();
    QTest::qWait(60);
    QCOMPARE(owed.spy.count(), 0);
}

void TestTimerGate::nestedHoldsReleaseOnlyAtTheLast()
{
    OwedTimeout owed(2);
    TimerGate::shared().release();
    QTest::qWait(60);
    QCOMPARE(owed.spy.count(), 0);
    TimerGate::shared().release();
    QTRY_COMPARE_WITH_TIMEOUT(owed.spy.count(), 1, 2000);
    // A release too many is harmless.
    TimerGate::shared().release();
    QVERIFY(!TimerGate::shared().isHeld());
}

void TestTimerGate::restartWhilePendingStartsAfresh()
{
    OwedTimeout owed;
    // A restart (the overlay's new message) replaces the owed time-out with a full new interval.
    owed.timer.start(1000);
    TimerGate::shared().release();
    QTest::qWait(100);
    QCOMPARE(owed.spy.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(owed.spy.count(), 1, 5000);
}

void TestTimerGate::staticSingleShotRunsThroughTheGate()
{
    QObject context;
    int calls = 0;
    TimerGate::shared().hold();
    GatedTimer::singleShot(10, &context, [&calls] { ++calls; });
    QTest::qWait(60);
    QCOMPARE(calls, 0);
    TimerGate::shared().release();
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 2000);
    QTest::qWait(40);
    QCOMPARE(calls, 1);
    // The helper timer cleans up after itself.
    QTRY_VERIFY_WITH_TIMEOUT(context.findChildren<GatedTimer *>().isEmpty(), 2000);
}

void TestTimerGate::staticSingleShotIsDroppedWithItsContext()
{
    int calls = 0;
    {
        QObject context;
        GatedTimer::singleShot(10, &context, [&calls] { ++calls; });
    }
    GatedTimer::singleShot(10, nullptr, [&calls] { ++calls; });
    QTest::qWait(80);
    QCOMPARE(calls, 0);
}

QTEST_GUILESS_MAIN(TestTimerGate)
#include "tst_timergate.moc"
