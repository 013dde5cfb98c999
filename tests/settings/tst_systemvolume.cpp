// The system output volume against a private sound server: reads, writes, the listener, and the settings panel's
// volume row both ways.

#include "LXScrubbingBar.h"
#include "PrivatePulse.h"
#include "SettingView.h"
#include "SharedState.h"
#include "SystemVolume.h"

#include <QElapsedTimer>
#include <QtTest>

class TestSystemVolume : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<PrivatePulse> m_pulse;

private Q_SLOTS:
    void initTestCase()
    {
        m_pulse = std::make_unique<PrivatePulse>();
        QVERIFY2(m_pulse->isReady(), "the private sound server did not start");
    }
    void cleanupTestCase() { m_pulse.reset(); }

    void reads_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<double>("volume");
        QTest::newRow("80 %") << "80%" << 0.8;
        QTest::newRow("0 %") << "0%" << 0.0;
        QTest::newRow("150 % reads full") << "150%" << 1.0;
    }
    void reads()
    {
        QFETCH(QString, level);
        QFETCH(double, volume);
        PrivatePulse::pactl({"set-sink-volume", "spk_a", level});
        QCOMPARE(SystemVolume::getDefaultOutputDeviceID(), QStringLiteral("spk_a"));
        QVERIFY(qAbs(SystemVolume::getSystemVolume() - volume) < 0.01);
    }

    // Zero mutes and keeps the level (the next opening shows it); a level unmutes; out of range is clamped.
    void writes()
    {
        PrivatePulse::pactl({"set-sink-volume", "spk_a", "60%"});
        QVERIFY(SystemVolume::setSystemVolume(0.0f));
        QVERIFY(PrivatePulse::muted());
        QCOMPARE(PrivatePulse::volumePercent(), 60);
        QVERIFY(qAbs(SystemVolume::getSystemVolume() - 0.6) < 0.01);

        QVERIFY(SystemVolume::setSystemVolume(0.5f));
        QVERIFY(!PrivatePulse::muted());
        QCOMPARE(PrivatePulse::volumePercent(), 50);

        QVERIFY(SystemVolume::setSystemVolume(1.5f));
        QCOMPARE(PrivatePulse::volumePercent(), 100);
        QVERIFY(SystemVolume::setSystemVolume(-0.2f));
        QVERIFY(PrivatePulse::muted());
        QCOMPARE(PrivatePulse::volumePercent(), 100);
    }

    // A sink whose balance is off centre reads as its loudest channel, and a new level scales both channels by the
    // same factor: the balance stays.
    void balanceStays()
    {
        PrivatePulse::pactl({"set-sink-mute", "spk_a", "0"});
        PrivatePulse::pactl({"set-sink-volume", "spk_a", "80%", "40%"});
        QVERIFY(qAbs(SystemVolume::getSystemVolume() - 0.8) < 0.01);
        QVERIFY(SystemVolume::setSystemVolume(0.5f));
        QCOMPARE(PrivatePulse::channelPercents(), (QList<int>{50, 25}));
        SystemVolumeConnection connection;
        QVERIFY(connection.setVolume(1.0f));
        QCOMPARE(PrivatePulse::channelPercents(), (QList<int>{100, 50}));
        QVERIFY(qAbs(connection.volume() - 1.0) < 0.01);
        PrivatePulse::pactl({"set-sink-volume", "spk_a", "60%"});
    }

    // The panel keeps one connection to the sound server for its whole life: its first read, every step of a
    // drag and its listener share it, also when the window is shown again.
    void panelKeepsOneConnection()
    {
        SharedState state;
        SettingView panel(&state);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(panel.followedSink(), QStringLiteral("spk_a"));
        LXScrubbingBar *bar = panel.volumeSlider();
        bar->setPostIntervalMs(-1);
        const int before = PrivatePulse::newestClientIndex();
        for (int step = 1; step <= 8; ++step)
            QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * step / 10, bar->height() / 2));
        panel.hide();
        panel.show();
        QCOMPARE(panel.followedSink(), QStringLiteral("spk_a"));
        // Only the second reading's own connection came after the first.
        QCOMPARE(PrivatePulse::newestClientIndex(), before + 1);
        QCOMPARE(PrivatePulse::volumePercent(), 80);
    }

    // The panel's bar follows an outside change while the panel is shown, and a drag sets the sink.
    void panelFollowsAndSetsTheSink()
    {
        PrivatePulse::pactl({"set-sink-mute", "spk_a", "0"});
        PrivatePulse::pactl({"set-sink-volume", "spk_a", "30%"});
        SharedState state;
        SettingView panel(&state);
        QVERIFY(qAbs(panel.volumeSlider()->doubleValue() - 0.3) < 0.01);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(panel.followedSink(), QStringLiteral("spk_a"));

        PrivatePulse::pactl({"set-sink-volume", "spk_a", "70%"});
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(panel.volumeSlider()->doubleValue() - 0.7) < 0.01, 10000);

        LXScrubbingBar *bar = panel.volumeSlider();
        const QPoint quarter(bar->width() / 4, bar->height() / 2);
        QTest::mousePress(bar, Qt::LeftButton, {}, quarter);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, quarter);
        QTRY_COMPARE_WITH_TIMEOUT(PrivatePulse::volumePercent(), 25, 10000);

        // Hidden (the window closed): the listener is gone, and a later change leaves the bar alone.
        panel.hide();
        QCOMPARE(panel.followedSink(), QString());
        PrivatePulse::pactl({"set-sink-volume", "spk_a", "90%"});
        QTest::qWait(300);
        QVERIFY(qAbs(panel.volumeSlider()->doubleValue() - 0.25) < 0.01);
    }

    // The sound server's echo of the panel's own writes never overrides the user's hand. A click at the left end
    // mutes, and the bar stays at the end (a mute is no change of level, so no echo moves it). During a drag, an
    // echo of an earlier step that arrives while the bar is held does not pull the knob back, so the release
    // posts the value let go at.
    void panelKeepsTheUsersValueAgainstTheEcho()
    {
        PrivatePulse::pactl({"set-sink-mute", "spk_a", "0"});
        PrivatePulse::pactl({"set-sink-volume", "spk_a", "60%"});
        SharedState state;
        SettingView panel(&state);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCOMPARE(panel.followedSink(), QStringLiteral("spk_a"));
        LXScrubbingBar *bar = panel.volumeSlider();
        const int y = bar->height() / 2;
        bar->setPostIntervalMs(-1); // every step is due

        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(0, y));
        QTRY_VERIFY_WITH_TIMEOUT(PrivatePulse::muted(), 10000);
        QTest::qWait(500); // room for the server's events to come back
        QCOMPARE(bar->doubleValue(), 0.0);
        QVERIFY(PrivatePulse::muted());
        QCOMPARE(PrivatePulse::volumePercent(), 60);

        // Pressed at a quarter (posted), dragged to the middle at once (not yet posted), then held: the echo of
        // the quarter comes back while the bar is held.
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 4, y));
        bar->setPostIntervalMs(60 * 60 * 1000);
        const QPointF middle(bar->width() / 2, y);
        QMouseEvent drag(QEvent::MouseMove, middle, bar->mapToGlobal(middle), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &drag);
        QTRY_COMPARE_WITH_TIMEOUT(PrivatePulse::volumePercent(), 25, 10000);
        QTest::qWait(500);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, y));
        QTRY_COMPARE_WITH_TIMEOUT(PrivatePulse::volumePercent(), 50, 10000);
        QVERIFY(!PrivatePulse::muted());
    }

    // The listener stays on the sink it was added to, even when the default moves to another.
    void listenerKeepsItsSink()
    {
        const QString module = PrivatePulse::pactl({"load-module", "module-null-sink", "sink_name=spk_b"});
        SystemVolumeConnection listener;
        QList<double> changes;
        QVERIFY(listener.start([&](double volume) { changes.append(volume); }));
        QCOMPARE(listener.sinkName(), QStringLiteral("spk_a"));
        PrivatePulse::pactl({"set-default-sink", "spk_b"});
        PrivatePulse::pactl({"set-sink-volume", "spk_b", "20%"});
        PrivatePulse::pactl({"set-sink-volume", "spk_a", "40%"});
        QTRY_VERIFY_WITH_TIMEOUT(changes.contains(0.4) || (!changes.isEmpty() && qAbs(changes.last() - 0.4) < 0.01),
                                 10000);
        for (double volume : std::as_const(changes))
            QVERIFY(qAbs(volume - 0.2) > 0.01);
        listener.stop();
        PrivatePulse::pactl({"set-default-sink", "spk_a"});
        PrivatePulse::pactl({"unload-module", module});
    }

    // A server that stops answering, then dies, while the panel is shown: the bar still moves, every call comes
    // back within its bound, and the panel closes and opens again without waiting on the server. The private
    // server is gone afterwards: this runs after every test that needs it.
    void serverStopsAnsweringThenDies()
    {
        SharedState state;
        auto panel = std::make_unique<SettingView>(&state);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        QCOMPARE(panel->followedSink(), QStringLiteral("spk_a"));
        LXScrubbingBar *bar = panel->volumeSlider();
        bar->setPostIntervalMs(-1);
        QElapsedTimer timer;
        timer.start();

        m_pulse->pause();
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() / 2));
        QCOMPARE(bar->doubleValue(), 0.5);
        panel->hide();
        panel->show();
        QCOMPARE(panel->followedSink(), QString());
        m_pulse->resume();
        m_pulse->kill();
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 4, bar->height() / 2));
        QCOMPARE(bar->doubleValue(), 0.25);
        panel->hide();
        panel.reset();
        QVERIFY2(timer.elapsed() < 10 * 1000, qPrintable(QString::number(timer.elapsed())));
    }

    // No server: every call fails, within its bound.
    void withoutServerFailsQuickly()
    {
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/valdrin/native");
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(SystemVolume::getSystemVolume(), 0.0f);
        QVERIFY(!SystemVolume::setSystemVolume(0.5f));
        QCOMPARE(SystemVolume::getDefaultOutputDeviceID(), QString());
        SystemVolumeConnection listener;
        QVERIFY(!listener.start([](double) {}));
        QVERIFY(timer.elapsed() < 4 * 1000);
        qputenv("PULSE_SERVER", saved);
    }
};

QTEST_MAIN(TestSystemVolume)
#include "tst_systemvolume.moc"
