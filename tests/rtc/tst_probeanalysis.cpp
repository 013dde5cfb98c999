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
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("levelDb");
        QTest::addColumn<double>("pitchHz");
        QTest::newRow("440 Hz") << 440.0 << 0.5 << -9.0 << 440.0;
        QTest::newRow("1 kHz quiet") << 1000.0 << 0.05 << -29.0 << 1000.0;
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
        QVERIFY2(std::abs(window.levelDb() - levelDb) < 0.5, qPrintable(QString::number(window.levelDb())));
        QVERIFY2(std::abs(window.pitchHz(rate) - pitchHz) < 2, qPrintable(QString::number(window.pitchHz(rate))));
        window.reset();
        QCOMPARE(window.levelDb(), -100.0);
    }
};

QTEST_GUILESS_MAIN(ProbeAnalysisTest)
#include "tst_probeanalysis.moc"
