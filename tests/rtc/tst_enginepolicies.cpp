// The real engine's pure decisions about a live channel: quality windows and their smoothing, the rejoin
// backoff, the audio profiles and the screen capture source.

#include "MediaFormats.h"
#include "NetworkQuality.h"
#include "Reconnector.h"
#include "RtcEngineKit.h"
#include "ScreenCapture.h"

#include <QtTest>

namespace {
using Counters = std::optional<InboundCounters>;
Counters counters(quint64 received, qint64 lost, double jitterMs = 5)
{
    return InboundCounters{received, lost, jitterMs};
}
} // namespace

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
            << QList<Counters>{counters(5000, 10), counters(200, 0), counters(700, 0)} << QList<unsigned>{0, 0, 1};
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
            got.append(window.next(c, 20));
        QCOMPARE(got, levels);
    }

    void roundTripOfThePublisherCounts()
    {
        InboundQualityWindow window;
        window.next(counters(0, 0), -1);
        QCOMPARE(window.next(counters(500, 0), 450), 4u);
        QCOMPARE(window.next(counters(1000, 0), -1), 1u); // unknown round trip is no penalty
    }

    void outboundLevels()
    {
        QCOMPARE(outboundQualityLevel(-1, 30), unsigned(RtcQualityUnknown));
        QCOMPARE(outboundQualityLevel(0, 30), 1u);
        QCOMPARE(outboundQualityLevel(0.2, 30), 5u);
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

    void rejoinBackoffDoublesToItsCeiling()
    {
        QCOMPARE((QList<int>{Reconnector::delayMs(0), Reconnector::delayMs(1), Reconnector::delayMs(2),
                             Reconnector::delayMs(3), Reconnector::delayMs(50)}),
                 (QList<int>{200, 400, 800, 1000, 1000}));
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
        // Music: FEC on, and nothing that squashes an instrument or takes a note played in unison for echo.
        QCOMPARE(format.inbandFec, music);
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
