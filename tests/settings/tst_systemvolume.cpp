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

    // The listener stays on the sink it was added to, even when the default moves to another.
    void listenerKeepsItsSink()
    {
        const QString module = PrivatePulse::pactl({"load-module", "module-null-sink", "sink_name=spk_b"});
        SystemVolumeListener listener;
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
        SystemVolumeListener listener;
        QVERIFY(!listener.start([](double) {}));
        QVERIFY(timer.elapsed() < 4 * 1000);
        qputenv("PULSE_SERVER", saved);
    }
};

QTEST_MAIN(TestSystemVolume)
#include "tst_systemvolume.moc"
