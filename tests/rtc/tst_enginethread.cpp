// The engine's own thread: what was handed over before a stop runs, and a stop does not wait for good on work
// that is slow; the thread it leaves behind still runs what waited behind that work, and then ends.

#include "EngineThread.h"

#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Holds whoever waits on it until opened.
struct Gate
{
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void wait()
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void openNow()
    {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

} // namespace

class EngineThreadTest : public QObject
{
    Q_OBJECT
private slots:
    void workHandedOverBeforeTheStopRuns()
    {
        EngineThread thread;
        auto ran = std::make_shared<std::atomic_int>(0);
        for (int i = 0; i < 50; ++i)
            thread.invoke([ran, &thread] {
                ++*ran;
                thread.invoke([ran] { ++*ran; }); // handed over while stopping
            });
        QVERIFY(thread.stop(30000));
        QCOMPARE(*ran, 100);
    }

    void aStopGivesUpOnWorkPastItsTimeAndTheThreadEndsLater()
    {
        auto gate = std::make_shared<Gate>();
        auto returned = std::make_shared<std::atomic_bool>(false);
        auto ranAfter = std::make_shared<std::atomic_bool>(false);
        // Opens the gate in any case, so a stop that waits for good fails this test instead of hanging it.
        std::thread([gate] {
            std::this_thread::sleep_for(std::chrono::seconds(60));
            gate->openNow();
        }).detach();
        bool stopped = true;
        {
            EngineThread thread;
            thread.invoke([gate, returned] {
                gate->wait();
                *returned = true;
            });
            thread.invoke([ranAfter] { *ranAfter = true; });
            stopped = thread.stop(300);
            QVERIFY2(!*returned, "the stop waited until the slow work returned");
            QVERIFY(!thread.stop(300)); // still not ended
        }
        QVERIFY(!stopped);
        QVERIFY(!EngineThread::waitForThreadsLeftBehind(100));
        gate->openNow();
        // The thread ends by itself, once what waited behind the slow work has run too.
        QVERIFY(EngineThread::waitForThreadsLeftBehind(30000));
        QVERIFY(*returned);
        QVERIFY(*ranAfter);
    }

    // A stop that comes before the new thread has started its loop (an engine ended at once on a loaded machine)
    // still ends it: the thread is left for the moment, not running for good.
    void aStopBeforeTheThreadRunsStillEndsIt()
    {
        for (int i = 0; i < 20; ++i) {
            EngineThread thread;
            thread.stop(0);
        }
        QVERIFY(EngineThread::waitForThreadsLeftBehind(30000));
    }
};

QTEST_GUILESS_MAIN(EngineThreadTest)
#include "tst_enginethread.moc"
