// The real engine's pure decisions about a live channel: quality windows and their smoothing, the rejoin
// backoff and when an outage is told lost, the audio profiles and the screen capture source.

#include "EngineThread.h"
#include "MediaFormats.h"
#include "NetworkQuality.h"
#include "Reconnector.h"
#include "RtcEngineKit.h"
#include "ScreenCapture.h"

#include <QtTest>
#include <atomic>
#include <memory>

namespace {
using Counters = std::optional<InboundCounters>;
Counters counters(quint64 received, qint64 lost, double jitterMs = 5)
{
    return InboundCounters{received, lost, jitterMs};
}

// packets: how many the window counted, 0 when not counted.
ReceivedWindow measured(double lossPercent, double jitterMs = 5, quint64 packets = 0)
{
    return {ReceivedWindow::State::Measured, lossPercent, jitterMs, packets};
}
const ReceivedWindow down{ReceivedWindow::State::Down, 0, 0};
const ReceivedWindow unknown{};

// Packets sent so far and the server's reported progress (negative: no report yet).
using SentWindows = QList<std::pair<int, int>>;
} // namespace

Q_DECLARE_METATYPE(ReceivedWindow)

class EnginePoliciesTest : public QObject
{
    Q_OBJECT
private slots:
    // Each row is a run of windows fed to one participant's window; the levels are what each gives.
    void inboundWindows_data()
    {
        QTest::addColumn<QList<Counters>>("windows");
        QTest::addColumn<QList<unsigned>>("levels");
        QTest::newRow("first window unknown, then deltas not totals (9 % lost)")
            << QList<Counters>{counters(1000, 400), counters(2000, 400), counters(3000, 500)}
            << QList<unsigned>{0, 1, 4};
        QTest::newRow("5 % loss in the window")
            << QList<Counters>{counters(0, 0), counters(950, 50)} << QList<unsigned>{0, 3};
        QTest::newRow("no stream yet, then one")
            << QList<Counters>{std::nullopt, counters(10, 0), counters(500, 0)} << QList<unsigned>{0, 0, 1};
        QTest::newRow("stopped: unknown for one window, down from the second, back when packets come")
            << QList<Counters>{counters(100, 0), counters(100, 0), counters(100, 0), counters(100, 0), counters(600, 0)}
            << QList<unsigned>{0, 0, 6, 6, 1};
        QTest::newRow("counters that start again say nothing")
            << QList<Counters>{counters(5000, 10, 5), counters(200, 0), counters(700, 0)} << QList<unsigned>{0, 0, 1};
        QTest::newRow("jitter counts") << QList<Counters>{counters(0, 0), counters(500, 0, 90)}
                                       << QList<unsigned>{0, 4};
    }
    void inboundWindows()
    {
        QFETCH(QList<Counters>, windows);
        QFETCH(QList<unsigned>, levels);
        InboundQualityWindow window;
        QList<unsigned> got;
        for (const Counters &c : windows)
            got.append(receivedQualityLevel(window.next(c), 20));
        QCOMPARE(got, levels);
    }

    // What a window counted goes with it: the attribution weighs its share of loss by it.
    void aWindowCountsItsPackets()
    {
        InboundQualityWindow window;
        window.next(counters(0, 0));
        QCOMPARE(window.next(counters(950, 50)).packets, quint64(1000));
    }

    void roundTripOfTheSamePathCounts()
    {
        QCOMPARE(receivedQualityLevel(measured(0), 450), 4u);
        QCOMPARE(receivedQualityLevel(measured(0), -1), 1u); // unknown round trip is no penalty
    }

    void outboundLevelsAndTheFecTheySize()
    {
        QCOMPARE(outboundQualityLevel(-1, 30), unsigned(RtcQualityUnknown));
        QCOMPARE(outboundQualityLevel(0, 30), 1u);
        QCOMPARE(outboundQualityLevel(0.2, 30), 5u);
        QCOMPARE((QList<int>{fecLossPercent(-1), fecLossPercent(0), fecLossPercent(0.05), fecLossPercent(51 / 256.0),
                             fecLossPercent(1)}),
                 (QList<int>{0, 0, 5, 20, 100}));
    }

    // Each row: what the server reports of our streams, and one window of each participant's streams; the
    // levels that go to our own way there and back and to each participant.
    void lossIsGivenToThePathItWasLostOn_data()
    {
        QTest::addColumn<double>("sentFractionLost");
        QTest::addColumn<double>("roundTripMs");
        QTest::addColumn<QList<ReceivedWindow>>("received"); // uids 1, 2, ...
        QTest::addColumn<unsigned>("sending");
        QTest::addColumn<unsigned>("receiving");
        QTest::addColumn<QList<unsigned>>("remotes");
        QTest::newRow("the teacher alone loses 20 %: the teacher's way, ours is clean")
            << 0.0 << 20.0 << QList<ReceivedWindow>{measured(20)} << 1u << 1u << QList<unsigned>{5};
        QTest::newRow("one of two loses 20 %: only that one")
            << 0.0 << 20.0 << QList<ReceivedWindow>{measured(20), measured(0.2)} << 1u << 1u << QList<unsigned>{5, 1};
        QTest::newRow("both lose 20 %: our way from the server, theirs are clean")
            << 0.0 << 20.0 << QList<ReceivedWindow>{measured(20), measured(21)} << 1u << 5u << QList<unsigned>{1, 2};
        QTest::newRow("20 % on our way in and 20 % more on one sender's way")
            << 0.0 << 20.0 << QList<ReceivedWindow>{measured(20), measured(36)} << 1u << 5u << QList<unsigned>{1, 5};
        // Counts as one window of a student whose way in loses 20 % makes them: 61 packets of a camera, 100 of a
        // microphone. What the camera shows beyond the microphone is within the counts' chance.
        QTest::newRow("a few packets more lost by chance are not their sender's")
            << 0.0 << 20.0 << QList<ReceivedWindow>{measured(32.8, 5, 61), measured(22, 5, 100)} << 1u << 5u
            << QList<unsigned>{3, 1};
        QTest::newRow("the same share of a hundred times the packets is")
            << 0.0 << 20.0 << QList<ReceivedWindow>{measured(32.8, 5, 6100), measured(22, 5, 10000)} << 1u << 5u
            << QList<unsigned>{4, 1};
        QTest::newRow("a sender losing 20 % over a few packets is poor all the same")
            << 0.0 << 20.0 << QList<ReceivedWindow>{measured(20, 5, 61), measured(0, 5, 100)} << 1u << 1u
            << QList<unsigned>{4, 1};
        QTest::newRow("the server loses 20 % of ours: our way out")
            << 0.2 << 20.0 << QList<ReceivedWindow>{measured(0)} << 5u << 1u << QList<unsigned>{1};
        QTest::newRow("our long round trip is ours, not the others'")
            << 0.0 << 450.0 << QList<ReceivedWindow>{measured(0), measured(0)} << 4u << 4u << QList<unsigned>{1, 1};
        QTest::newRow("common jitter is our way's, the rest the sender's")
            << 0.0 << 20.0 << QList<ReceivedWindow>{measured(0, 50), measured(0, 140)} << 1u << 3u
            << QList<unsigned>{1, 4};
        QTest::newRow("a stopped one is down and compares with nothing")
            << 0.0 << 20.0 << QList<ReceivedWindow>{down, measured(20), unknown} << 1u << 1u
            << QList<unsigned>{6, 5, 0};
        QTest::newRow("nothing reported or received yet: unknown")
            << -1.0 << -1.0 << QList<ReceivedWindow>{} << 0u << 0u << QList<unsigned>{};
    }
    void lossIsGivenToThePathItWasLostOn()
    {
        QFETCH(double, sentFractionLost);
        QFETCH(double, roundTripMs);
        QFETCH(QList<ReceivedWindow>, received);
        QFETCH(unsigned, sending);
        QFETCH(unsigned, receiving);
        QFETCH(QList<unsigned>, remotes);
        std::map<quint64, ReceivedWindow> windows;
        for (qsizetype i = 0; i < received.size(); ++i)
            windows[quint64(i + 1)] = received[i];
        const QualityAttribution attribution = attributeQuality(sentFractionLost, roundTripMs, windows);
        QCOMPARE(attribution.sending, sending);
        QCOMPARE(attribution.receiving, receiving);
        QList<unsigned> got;
        for (const auto &[uid, level] : attribution.remotes)
            got.append(level);
        QCOMPARE(got, remotes);
    }

    // Each row is a run of windows; whether our own connection is broken after each.
    void sentProgressTellsABrokenConnection_data()
    {
        QTest::addColumn<SentWindows>("windows");
        QTest::addColumn<QList<bool>>("broken");
        QTest::newRow("reports move on with what we send")
            << SentWindows{{100, 10}, {200, 20}, {300, 30}, {400, 40}} << QList<bool>{false, false, false, false};
        QTest::newRow("reports stand still while we send: broken from the third window")
            << SentWindows{{100, 10}, {200, 20}, {300, 20}, {400, 20}, {500, 20}, {600, 20}}
            << QList<bool>{false, false, false, false, true, true};
        QTest::newRow("two still windows are not enough, and moving on again clears them")
            << SentWindows{{100, 10}, {200, 10}, {300, 10}, {400, 30}, {500, 30}, {600, 30}, {700, 50}}
            << QList<bool>{false, false, false, false, false, false, false};
        QTest::newRow("nothing judged before the first report")
            << SentWindows{{100, -1}, {200, -1}, {300, -1}, {400, 5}} << QList<bool>{false, false, false, false};
        QTest::newRow("nothing judged while we send nothing")
            << SentWindows{{100, 10}, {100, 10}, {100, 10}, {100, 10}} << QList<bool>{false, false, false, false};
    }
    void sentProgressTellsABrokenConnection()
    {
        QFETCH(SentWindows, windows);
        QFETCH(QList<bool>, broken);
        SentProgressWindow progress;
        QList<bool> got;
        for (const auto &[sent, reported] : windows)
            got.append(progress.next(quint64(sent), reported < 0 ? std::nullopt : std::optional<quint64>(reported)));
        QCOMPARE(got, broken);
    }

    void smoothing_data()
    {
        QTest::addColumn<QList<unsigned>>("raw");
        QTest::addColumn<QList<unsigned>>("reported");
        QTest::newRow("one burst does not show") << QList<unsigned>{1, 1, 5, 1, 1} << QList<unsigned>{1, 1, 1, 1, 1};
        QTest::newRow("lasting loss shows in its second window")
            << QList<unsigned>{1, 1, 4, 4, 4} << QList<unsigned>{1, 1, 1, 4, 4};
        QTest::newRow("a burst at the start waits too") << QList<unsigned>{5, 1, 1} << QList<unsigned>{5, 1, 1};
        QTest::newRow("down and unknown at once, history afresh")
            << QList<unsigned>{3, 3, 6, 1, 0, 2} << QList<unsigned>{3, 3, 6, 1, 0, 2};
    }
    void smoothing()
    {
        QFETCH(QList<unsigned>, raw);
        QFETCH(QList<unsigned>, reported);
        QualitySmoother smoother;
        QList<unsigned> got;
        for (const unsigned level : raw)
            got.append(smoother.next(level));
        QCOMPARE(got, reported);
    }

    // A restarted media server is back and has made the room again within a second or two: the attempts of
    // the first seconds stay half a second apart, and only then back off to their ceiling.
    void rejoinBackoffStaysQuickThenDoublesToItsCeiling()
    {
        QList<int> delays;
        for (const int attempt : {0, 1, 2, 3, 19, 20, 21, 22, 23, 50})
            delays.append(Reconnector::delayMs(attempt));
        QCOMPARE(delays, (QList<int>{200, 400, 500, 500, 500, 1000, 2000, 4000, 5000, 5000}));
    }

    // An outage that is over before it counts as long is not told as lost, though its join has not lasted
    // long enough yet to end it; should that join be dropped again, it is told at once.
    void outageIsToldLostOnlyWhileNotBack()
    {
        EngineThread thread;
        constexpr int LostAfterMs = Reconnector::FirstDelayMs * 2;
        std::unique_ptr<Reconnector> reconnector;
        std::atomic_int lost = 0;
        std::atomic_bool lostTimerPassed = false;
        GSource *afterLostTimer = nullptr;
        QVERIFY(thread.invokeAndWait(
            [&] {
                reconnector = std::make_unique<Reconnector>(
                    thread, [&] { ++lost; }, LostAfterMs);
                reconnector->schedule([&] { reconnector->joined(); });
                // On the same loop, so it runs after the lost timer.
                afterLostTimer = thread.runLater(LostAfterMs * 2, [&] {
                    lostTimerPassed = true;
                    return false;
                });
            },
            5000));
        QTRY_VERIFY(lostTimerPassed);
        QCOMPARE(lost.load(), 0);

        bool startsAnother = true;
        QVERIFY(thread.invokeAndWait([&] { startsAnother = reconnector->schedule([] {}); }, 5000));
        QVERIFY(!startsAnother);
        QCOMPARE(lost.load(), 1);
        QVERIFY(thread.invokeAndWait(
            [&] {
                reconnector.reset();
                cancelSource(afterLostTimer);
            },
            5000));
    }

    // An attempt whose media is up ends the outage at once: the next loss starts a new one. Joined alone, it
    // does not.
    void anOutageEndsOnceItsMediaIsUp()
    {
        EngineThread thread;
        std::unique_ptr<Reconnector> reconnector;
        std::atomic_int attempts = 0;
        QList<bool> starts;
        const auto loseAndRejoin = [&](bool mediaUp) {
            QVERIFY(thread.invokeAndWait(
                [&] {
                    starts.append(reconnector->schedule([&, mediaUp] {
                        reconnector->joined();
                        if (mediaUp)
                            reconnector->mediaUp();
                        ++attempts;
                    }));
                },
                5000));
            QTRY_COMPARE(attempts.load(), int(starts.size()));
        };
        QVERIFY(thread.invokeAndWait([&] { reconnector = std::make_unique<Reconnector>(thread, [] {}); }, 5000));
        loseAndRejoin(false);
        loseAndRejoin(true);
        loseAndRejoin(false);
        QCOMPARE(starts, (QList<bool>{true, false, true}));
        QVERIFY(thread.invokeAndWait([&] { reconnector.reset(); }, 5000));
    }

    void audioProfiles_data()
    {
        QTest::addColumn<int>("profile");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<bool>("music");
        QTest::newRow("default speech") << 0 << 1 << 64 << false;
        QTest::newRow("lesson's music high quality") << 4 << 2 << 128 << true;
        QTest::newRow("unknown is the default") << 17 << 1 << 64 << false;
    }
    void audioProfiles()
    {
        QFETCH(int, profile);
        QFETCH(int, channels);
        QFETCH(int, kbps);
        QFETCH(bool, music);
        const AudioFormat format = audioFormatForProfile(profile, 2);
        QCOMPARE(format.channels, channels);
        QCOMPARE(format.bitrateKbps, kbps);
        // FEC in every profile (sized to the loss measured); for music nothing that squashes an instrument or
        // takes a note played in unison for echo.
        QVERIFY(format.inbandFec);
        QCOMPARE(format.noiseSuppression, !music);
        QCOMPARE(format.gainControl, !music);
        QCOMPARE(format.echoCancellation, !music);
    }

    void screenSource()
    {
        const ScreenShare whole = ScreenShare::fromCall(0, 0, 0, QRect());
        QCOMPARE(whole.framesPerSecond, ScreenShare::DefaultFramesPerSecond);
        QCOMPARE(whole.bitrateKbps, ScreenShare::DefaultBitrateKbps);
        QVERIFY(!screenSourceDescription(whole).contains("startx"));
        // The rectangle's far edges are inclusive in the capture's coordinates.
        const QString area = screenSourceDescription(ScreenShare::fromCall(0x2a, 10, 900, QRect(10, 20, 320, 240)));
        QVERIFY2(area.contains("xid=42 startx=10 starty=20 endx=329 endy=259"), qPrintable(area));
        QVERIFY2(area.contains("framerate=10/1"), qPrintable(area));
    }

    // The capture takes the whole screen for a rectangle that reaches past its edge: the engine clips first.
    void screenRectangleStaysOnTheScreen_data()
    {
        QTest::addColumn<QRect>("asked");
        QTest::addColumn<bool>("shares");
        QTest::addColumn<QRect>("captured");
        QTest::newRow("inside") << QRect(10, 20, 320, 240) << true << QRect(10, 20, 320, 240);
        QTest::newRow("past the right and bottom edges")
            << QRect(600, 400, 100, 200) << true << QRect(600, 400, 40, 80);
        QTest::newRow("past the top left corner") << QRect(-50, -10, 100, 100) << true << QRect(0, 0, 50, 90);
        QTest::newRow("exactly the screen") << QRect(0, 0, 640, 480) << true << QRect(0, 0, 640, 480);
        QTest::newRow("wholly outside") << QRect(640, 0, 100, 100) << false << QRect();
        QTest::newRow("no rectangle: all of it") << QRect() << true << QRect();
        QTest::newRow("zero size: all of it") << QRect(100, 100, 0, 0) << true << QRect();
    }
    void screenRectangleStaysOnTheScreen()
    {
        QFETCH(QRect, asked);
        QFETCH(bool, shares);
        QFETCH(QRect, captured);
        ScreenShare share = ScreenShare::fromCall(0, 0, 0, asked);
        QCOMPARE(clipScreenShareTo(share, QSize(640, 480)), shares);
        if (!shares)
            return;
        QCOMPARE(share.rect, captured);
        const QString description = screenSourceDescription(share);
        if (captured.isValid()) {
            const QString edges = QStringLiteral("startx=%1 starty=%2 endx=%3 endy=%4")
                                      .arg(captured.left())
                                      .arg(captured.top())
                                      .arg(captured.right())
                                      .arg(captured.bottom());
            QVERIFY2(description.contains(edges), qPrintable(description));
        } else {
            QVERIFY2(!description.contains("startx"), qPrintable(description));
        }
    }

    void screenCaptureNeedsX11()
    {
        const QByteArray display = qgetenv("DISPLAY");
        const QByteArray session = qgetenv("XDG_SESSION_TYPE");
        const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
        qputenv("DISPLAY", ":0");
        qputenv("XDG_SESSION_TYPE", "wayland");
        QVERIFY(!screenCaptureUnavailableReason().isEmpty());
        qputenv("XDG_SESSION_TYPE", "x11");
        QVERIFY(screenCaptureUnavailableReason().isEmpty());
        qunsetenv("DISPLAY");
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        QVERIFY(!screenCaptureUnavailableReason().isEmpty());
        for (const auto &[name, value] :
             {std::pair{"DISPLAY", display}, {"XDG_SESSION_TYPE", session}, {"WAYLAND_DISPLAY", wayland}}) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
};

QTEST_GUILESS_MAIN(EnginePoliciesTest)
#include "tst_enginepolicies.moc"
