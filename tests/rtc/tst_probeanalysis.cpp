// The probe's measures decide whether the media tests pass: a wrong pitch or level would make them lie.

#include "ProbeAnalysis.h"

#include <QtTest>
#include <cmath>
#include <vector>

class ProbeAnalysisTest : public QObject
{
    Q_OBJECT
private slots:
    void toneLevelAndPitch_data()
    {
        // Each row gives a one-second tone and what the window must report; level is the RMS in
        // dB, so amplitude 0.5 has RMS 0.354 and 20 * log10(0.354) is about -9 dB, while 0.05
        // gives about -29 dB.
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("levelDb");
        QTest::addColumn<double>("pitchHz");
        QTest::newRow("440 Hz") << 440.0 << 0.5 << -9.0 << 440.0;
        QTest::newRow("1 kHz quiet") << 1000.0 << 0.05 << -29.0 << 1000.0;
        // Pure silence reads as the -100 dB floor; at amplitude 0.0005, about -69 dB, the level is
        // still measured but the pitch reads 0.
        QTest::newRow("silence") << 440.0 << 0.0 << -100.0 << 0.0;
        QTest::newRow("below the silence limit") << 440.0 << 0.0005 << -69.0 << 0.0;
    }
    void toneLevelAndPitch()
    {
        QFETCH(double, hz);
        QFETCH(double, amplitude);
        QFETCH(double, levelDb);
        QFETCH(double, pitchHz);
        constexpr int rate = 48000;
        std::vector<float> samples(rate);
        for (int i = 0; i < rate; ++i)
            samples[size_t(i)] = float(amplitude * std::sin(2 * M_PI * hz * i / rate));
        AudioWindow window;
        // In buffers of 10 ms, as they arrive.
        for (int offset = 0; offset < rate; offset += 480)
            window.add(samples.data() + offset, 480);
        // Level must be within 0.5 dB and pitch within 2 Hz, after 100 blocks of 480 samples.
        QVERIFY2(std::abs(window.levelDb() - levelDb) < 0.5, qPrintable(QString::number(window.levelDb())));
        QVERIFY2(std::abs(window.pitchHz(rate) - pitchHz) < 2, qPrintable(QString::number(window.pitchHz(rate))));
        // After reset the window holds nothing, so the level falls back to the floor.
        window.reset();
        QCOMPARE(window.levelDb(), -100.0);
    }

    // Blocks of 10 ms arriving every 10 ms; the ones listed are silent (or missing altogether).
    void longestSilence_data()
    {
        QTest::addColumn<int>("blocks");
        QTest::addColumn<QList<int>>("silent");
        QTest::addColumn<QList<int>>("missing");
        QTest::addColumn<double>("longestMs");
        QTest::newRow("continuous sound") << 50 << QList<int>{} << QList<int>{} << 0.0;
        // Times given to add are block ends, 10 * (block + 1) ms; blocks 10 to 29 silent make 200
        // ms.
        QTest::newRow("20 silent blocks")
            << 50 << QList<int>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}
            << QList<int>{} << 200.0;
        // Five blocks never added count as silence too: 50 ms, as five silent blocks would.
        QTest::newRow("5 blocks that never came") << 50 << QList<int>{} << QList<int>{30, 31, 32, 33, 34} << 50.0;
        // A silence still running at the time passed to longestMs counts up to that time: blocks
        // 40 to 49 give 100 ms at 500.
        QTest::newRow("silence going on at the end")
            << 50 << QList<int>{40, 41, 42, 43, 44, 45, 46, 47, 48, 49} << QList<int>{} << 100.0;
    }
    void longestSilence()
    {
        QFETCH(int, blocks);
        QFETCH(QList<int>, silent);
        QFETCH(QList<int>, missing);
        QFETCH(double, longestMs);
        std::vector<float> tone(480);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.3 * std::sin(2 * M_PI * 440 * double(i) / 48000));
        const std::vector<float> quiet(480, 0.0f);
        SilenceGaps gaps;
        QCOMPARE(gaps.longestMs(0), 0.0); // nothing heard yet
        for (int block = 0; block < blocks; ++block) {
            if (!missing.contains(block))
                gaps.add(10.0 * (block + 1), silent.contains(block) ? quiet.data() : tone.data(), 480, 48000);
        }
        QCOMPARE(gaps.longestMs(10.0 * blocks), longestMs);
        gaps.resetLongest();
        // resetLongest drops the longest seen so far but not a silence still running, so only the
        // row ending in silence reports it again.
        QCOMPARE(gaps.longestMs(10.0 * blocks), silent.contains(blocks - 1) ? longestMs : 0.0);
    }
};

QTEST_GUILESS_MAIN(ProbeAnalysisTest)
#include "tst_probeanalysis.moc"
