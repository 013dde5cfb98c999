#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <QElapsedTimer>
#include <QRegularExpression>

#include <cmath>
#include <csignal>

// A sound server of the test's own, with one null sink "spk_a", reached through PULSE_SERVER; pactl() changes it
// from outside as another program would. Stopped by its process when the object goes.
class PrivatePulse
{
public:
    PrivatePulse()
    {
        const QString socket = m_folder.filePath("native");
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start("pulseaudio",
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                        "--log-level=error", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                        "-L", "module-null-sink sink_name=spk_a sink_properties=device.description=Speaker_A"});
        m_started = m_server.waitForStarted(10000);
        for (int i = 0; m_started && i < 200 && !ready(); ++i)
            QTest::qWait(50);
    }
    ~PrivatePulse()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000)) {
                m_server.kill();
                m_server.waitForFinished(5000);
            }
        }
    }

    bool isReady() { return m_started && ready(); }
    // The server stops answering (stopped, its socket still open), answers again, or dies.
    void pause() { ::kill(pid_t(m_server.processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(m_server.processId()), SIGCONT); }
    void kill()
    {
        m_server.kill();
        m_server.waitForFinished(5000);
    }

    static QString pactl(const QStringList &arguments)
    {
        QProcess process;
        process.start("pactl", arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // The sink's volume in percent and its mute, as pactl reports them.
    static int volumePercent()
    {
        const QString text = pactl({"get-sink-volume", "spk_a"});
        const qsizetype percent = text.indexOf('%');
        qsizetype start = percent;
        while (start > 0 && text.at(start - 1).isDigit())
            --start;
        return percent > 0 ? text.mid(start, percent - start).toInt() : -1;
    }
    // Each channel's volume in percent, in channel order.
    static QList<int> channelPercents()
    {
        QList<int> percents;
        static const QRegularExpression percent(QStringLiteral("(\\d+)%"));
        for (const QRegularExpressionMatch &match : percent.globalMatch(pactl({"get-sink-volume", "spk_a"})))
            percents.append(match.captured(1).toInt());
        return percents;
    }
    // The index of the newest client connection: the server numbers connections in the order they come, so the
    // difference between two readings (each one pactl's own connection) counts the connections made between.
    static int newestClientIndex()
    {
        int newest = -1;
        for (const QString &line : pactl({"list", "short", "clients"}).split('\n'))
            newest = std::max(newest, line.section('\t', 0, 0).toInt());
        return newest;
    }
    static bool muted() { return pactl({"get-sink-mute", "spk_a"}).endsWith("yes"); }
    // The RMS level in dBFS of what a source (a sink's monitor: "spk_a.monitor") hears over about a second;
    // -100 for silence or nothing read.
    static double levelDb(const QString &source)
    {
        QProcess recorder;
        recorder.start("parec", {"--raw", "--format=float32le", "--rate=48000", "--channels=1", "--device=" + source});
        QByteArray samples;
        QElapsedTimer clock;
        clock.start();
        while (recorder.waitForStarted(5000) && samples.size() < 48000 * int(sizeof(float)) && clock.elapsed() < 5000) {
            recorder.waitForReadyRead(200);
            samples += recorder.readAllStandardOutput();
        }
        recorder.kill();
        recorder.waitForFinished(5000);
        const auto *values = reinterpret_cast<const float *>(samples.constData());
        const qsizetype count = samples.size() / qsizetype(sizeof(float));
        double sum = 0;
        for (qsizetype i = 0; i < count; ++i)
            sum += double(values[i]) * values[i];
        return count == 0 || sum == 0 ? -100.0 : 10 * std::log10(sum / double(count));
    }

private:
    static bool ready() { return !pactl({"get-default-sink"}).isEmpty(); }

    QTemporaryDir m_folder;
    QProcess m_server;
    bool m_started = false;
};
