/*
 * Tests the shared NotificationCenter, which maps a notification name to callbacks, each tied to a
 * receiver QObject. Each test makes receivers through newReceiver, which keeps them alive in
 * m_receivers until cleanup deletes them, so registrations from earlier tests stay behind with
 * destroyed receivers, and later tests that reuse a name depend on the center dropping those. The
 * cases pin down delivery order, exact name matching, removal by receiver and name, changes to the
 * observer list made from inside a callback, and posting from a worker thread.
 */
#include "NotificationCenter.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <memory>

class TestNotificationCenter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();

    void deliversInRegistrationOrderBeforePostReturns();
    void deliversOnlyTheNamePosted();
    void destroyedReceiverIsForgotten();
    void observerMayRemoveItselfDuringDelivery();
    void observerMayDestroyALaterReceiverDuringDelivery();
    void observerAddedDuringDeliveryWaitsForTheNextPost();
    void removeObserverByName();
    void postFromAnotherThreadArrivesOnTheGuiThread();

private:
    // Every test uses the same process-wide instance, so registrations outlive the test that made
    // them unless their receiver is destroyed or removed.
    NotificationCenter &center() { return NotificationCenter::defaultCenter(); }
    std::vector<std::unique_ptr<QObject>> m_receivers;
    // The returned receiver is owned by m_receivers and stays valid until cleanup.
    QObject *newReceiver()
    {
        m_receivers.push_back(std::make_unique<QObject>());
        return m_receivers.back().get();
    }
};

void TestNotificationCenter::cleanup()
{
    // Deleting the receivers ends their registrations, whose callbacks capture locals of the
    // finished test by reference.
    m_receivers.clear();
}

void TestNotificationCenter::deliversInRegistrationOrderBeforePostReturns()
{
    QStringList calls;
    QObject *a = newReceiver();
    QObject *b = newReceiver();
    center().addObserver(b, QStringLiteral("VnLoginStep1Done"),
                         [&](const Notification &n) { calls << QStringLiteral("b1:") + n.object.toString(); });
    center().addObserver(a, QStringLiteral("VnLoginStep1Done"),
                         [&](const Notification &n) { calls << QStringLiteral("a:") + n.object.toString(); });
    center().addObserver(b, QStringLiteral("VnLoginStep1Done"), [&](const Notification &) { calls << "b2"; });
    center().post(QStringLiteral("VnLoginStep1Done"), QStringLiteral("success"));
    // Delivery follows the order of the addObserver calls across receivers, b then a then b again,
    // rather than grouping by receiver, and all three run before post returns.
    QCOMPARE(calls, (QStringList{"b1:success", "a:success", "b2"}));
}

void TestNotificationCenter::deliversOnlyTheNamePosted()
{
    int first = 0;
    int second = 0;
    QObject *receiver = newReceiver();
    center().addObserver(receiver, QStringLiteral("VnLoginStep1Done"), [&](const Notification &) { ++first; });
    center().addObserver(receiver, QStringLiteral("VnLoginStep2Done"), [&](const Notification &) { ++second; });
    center().post(QStringLiteral("VnLoginStep2Done"));
    center().post(QStringLiteral("vnloginstep1done")); // names are exact
    QCOMPARE(first, 0);
    QCOMPARE(second, 1);
}

void TestNotificationCenter::destroyedReceiverIsForgotten()
{
    QStringList calls;
    QObject *a = newReceiver();
    auto b = std::make_unique<QObject>();
    center().addObserver(a, QStringLiteral("n"), [&](const Notification &) { calls << "a"; });
    center().addObserver(b.get(), QStringLiteral("n"), [&](const Notification &) { calls << "b"; });
    // b is destroyed without removeObserver, so the center has to notice the destruction by
    // itself.
    b.reset();
    center().post(QStringLiteral("n"));
    QCOMPARE(calls, QStringList{"a"});
}

void TestNotificationCenter::observerMayRemoveItselfDuringDelivery()
{
    QStringList calls;
    QObject *a = newReceiver();
    QObject *b = newReceiver();
    center().addObserver(a, QStringLiteral("n"), [&, a](const Notification &) {
        calls << "a";
        // Removing the current receiver mid-delivery must not skip b in the same post; the second
        // post reaches only b, giving a, b, b.
        center().removeObserver(a);
    });
    center().addObserver(b, QStringLiteral("n"), [&](const Notification &) { calls << "b"; });
    center().post(QStringLiteral("n"));
    center().post(QStringLiteral("n"));
    QCOMPARE(calls, (QStringList{"a", "b", "b"}));
}

void TestNotificationCenter::observerMayDestroyALaterReceiverDuringDelivery()
{
    QStringList calls;
    QObject *a = newReceiver();
    auto b = std::make_unique<QObject>();
    center().addObserver(a, QStringLiteral("n"), [&](const Notification &) {
        calls << "a";
        // b is destroyed inside a's callback, after this post has begun; its callback must still
        // not run in the same post.
        b.reset();
    });
    center().addObserver(b.get(), QStringLiteral("n"), [&](const Notification &) { calls << "b"; });
    center().post(QStringLiteral("n"));
    QCOMPARE(calls, QStringList{"a"});
}

void TestNotificationCenter::observerAddedDuringDeliveryWaitsForTheNextPost()
{
    QStringList calls;
    QObject *a = newReceiver();
    QObject *late = newReceiver();
    bool added = false;
    center().addObserver(a, QStringLiteral("n"), [&](const Notification &) {
        calls << "a";
        if (!added) {
            added = true;
            // The flag keeps a from adding late again on the second post.
            center().addObserver(late, QStringLiteral("n"), [&](const Notification &) { calls << "late"; });
        }
    });
    center().post(QStringLiteral("n"));
    // An observer added during a post joins only the next one, so the first post calls a alone.
    QCOMPARE(calls, QStringList{"a"});
    center().post(QStringLiteral("n"));
    QCOMPARE(calls, (QStringList{"a", "a", "late"}));
}

void TestNotificationCenter::removeObserverByName()
{
    QStringList calls;
    QObject *receiver = newReceiver();
    center().addObserver(receiver, QStringLiteral("one"), [&](const Notification &) { calls << "one"; });
    center().addObserver(receiver, QStringLiteral("two"), [&](const Notification &) { calls << "two"; });
    // Removal by name leaves the receiver's other registrations; removal without a name, below,
    // drops them all.
    center().removeObserver(receiver, QStringLiteral("one"));
    center().post(QStringLiteral("one"));
    center().post(QStringLiteral("two"));
    QCOMPARE(calls, QStringList{"two"});
    center().removeObserver(receiver);
    center().post(QStringLiteral("two"));
    QCOMPARE(calls, QStringList{"two"});
}

void TestNotificationCenter::postFromAnotherThreadArrivesOnTheGuiThread()
{
    QObject *receiver = newReceiver();
    QThread *deliveredOn = nullptr;
    QString object;
    center().addObserver(receiver, QStringLiteral("VnLoginStep3Done"), [&](const Notification &n) {
        deliveredOn = QThread::currentThread();
        object = n.object.toString();
    });
    std::unique_ptr<QThread> worker(
        QThread::create([this] { center().post(QStringLiteral("VnLoginStep3Done"), QStringLiteral("done")); }));
    worker->start();
    QVERIFY(worker->wait(5000));
    // Checked after the worker has finished and before any events are processed, so a callback run
    // on the worker would already have set this.
    QVERIFY(!deliveredOn); // handed over, not run on the worker
    QTRY_VERIFY_WITH_TIMEOUT(deliveredOn != nullptr, 5000);
    // The callback runs on the thread of the application object.
    QCOMPARE(deliveredOn, QCoreApplication::instance()->thread());
    QCOMPARE(object, QStringLiteral("done"));
}

QTEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_notificationcenter.moc"
