// What the real engine finds and says when it starts, against a private sound server: the devices it lists for
// each kind, and its start line in the log.

#include "GstEngine.h"
#include "PrivatePulse.h"

#include <QtTest>

namespace {
QStringList namesOf(const QList<RtcDeviceInfo> &devices)
{
    QStringList names;
    for (const RtcDeviceInfo &device : devices)
        names.append(device.deviceName);
    return names;
}

QStringList g_messages;
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}
} // namespace

class TestEngineStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = GstEngine::unavailableReason(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    // A speaker's monitor source is no microphone; the real microphone and the speaker are listed.
    void capturesLeaveOutTheSpeakersMonitors()
    {
        PrivatePulse pulse;
        QVERIFY2(pulse.isReady(), "the private sound server did not start");
        PrivatePulse::pactl({"load-module", "module-null-source", "source_name=mic_a", "description=Mic_A"});
        GstEngine::Options options;
        options.serverUrl = QStringLiteral("ws://127.0.0.1:1");
        const auto engine = RtcEngineKit::makeOwned<GstEngine>(QStringLiteral("app"), options);
        QTRY_VERIFY_WITH_TIMEOUT(namesOf(engine->enumerateDevices(RtcDeviceTypeAudioRecording)).contains("Mic_A"),
                                 10000);
        const QStringList microphones = namesOf(engine->enumerateDevices(RtcDeviceTypeAudioRecording));
        QVERIFY2(microphones.filter("Monitor", Qt::CaseInsensitive).isEmpty(), qPrintable(microphones.join(", ")));
        QVERIFY(namesOf(engine->enumerateDevices(RtcDeviceTypeAudioPlayout)).contains("Speaker_A"));
    }

    // A media server address may carry a user and password: the start line names the server without them.
    void startLineLeavesOutTheUserPart()
    {
        GstEngine::Options options;
        options.serverUrl = QStringLiteral("ws://janus-user:s3cret@127.0.0.1:1/janus");
        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        RtcEngineKit::makeOwned<GstEngine>(QStringLiteral("app"), options).reset();
        qInstallMessageHandler(previous);
        const QStringList start = g_messages.filter("media server");
        QCOMPARE(start.size(), 1);
        QVERIFY2(start.first().contains("ws://127.0.0.1:1/janus"), qPrintable(start.first()));
        for (const QString &message : std::as_const(g_messages))
            QVERIFY2(!message.contains("s3cret") && !message.contains("janus-user"), qPrintable(message));
    }
};

QTEST_MAIN(TestEngineStart)
#include "tst_enginestart.moc"
