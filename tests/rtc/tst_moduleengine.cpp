// The client's real engine before and after its media module is in: calls kept and handed on in order, events
// passed on as its own, and a missing module leaving an engine that says so to joins and network tests instead of
// a broken client.
#include "MediaModule.h"
#include "ModuleEngine.h"
#include "SimulatedEngine.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {

SimulatedEngine *g_made = nullptr;

const MediaModuleInterface *simulatedModule()
{
    static const MediaModuleInterface module{
        MediaModuleVersion,
        [](const QString &appId) -> RtcEngineKit * { return g_made = new SimulatedEngine(appId); },
        nullptr,
    };
    return &module;
}

class Recorder : public RtcEngineDelegate
{
public:
    QStringList events;
    QList<RtcEngineKit *> senders;
    void didJoinedOfUid(RtcEngineKit *engine, quint64 uid, int) override
    {
        note(engine, QStringLiteral("joined %1").arg(uid));
    }
    void connectionDidLost(RtcEngineKit *engine) override { note(engine, QStringLiteral("lost")); }
    void didOccurError(RtcEngineKit *engine, int code) override { note(engine, QStringLiteral("error %1").arg(code)); }

private:
    void note(RtcEngineKit *engine, const QString &event)
    {
        events << event;
        senders << engine;
    }
};

} // namespace

class TestModuleEngine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void callsBeforeTheModuleAreHandedOnInOrder()
    {
        Recorder recorder;
        ModuleEngine engine(QStringLiteral("app"), ModuleEngine::AttachedByHand{});
        engine.setDelegate(&recorder);
        QSignalSpy ready(&engine, &RtcEngineKit::deviceListReady);
        QVERIFY(!engine.isDeviceListReady());
        QVERIFY(engine.enumerateDevices(RtcDeviceTypeVideoCapture).isEmpty());

        bool joined = false;
        engine.setSubscribeAllowlist({7, 8});
        engine.setDevice(RtcDeviceTypeVideoCapture, QStringLiteral("sim-camera-1"));
        engine.joinChannelByToken({}, QStringLiteral("room"), {}, 5,
                                  [&](const QString &, quint64, int) { joined = true; });
        engine.attach({simulatedModule(), {}});
        QVERIFY(g_made && engine.engine() == g_made);
        const QStringList calls = g_made->callLog();
        const auto at = [&](const char *name) {
            for (int i = 0; i < calls.size(); ++i) {
                if (calls[i].startsWith(QLatin1String(name)))
                    return i;
            }
            return -1;
        };
        QVERIFY2(at("setSubscribeAllowlist") >= 0 && at("setSubscribeAllowlist") < at("setDevice") &&
                     at("setDevice") < at("joinChannelByToken"),
                 qPrintable(calls.join(u'\n')));

        // The inner engine's events reach the client's delegate with the engine the client holds as sender.
        g_made->addRemoteUser(9, QSize(640, 360));
        g_made->loseConnection();
        QVERIFY(g_made->deliverPendingEvents());
        QVERIFY(joined);
        QVERIFY2(recorder.events.contains(QStringLiteral("joined 9")) &&
                     recorder.events.contains(QStringLiteral("lost")),
                 qPrintable(recorder.events.join(u'\n')));
        for (RtcEngineKit *sender : recorder.senders)
            QCOMPARE(sender, &engine);
        QTRY_VERIFY(engine.isDeviceListReady());
        QCOMPARE(ready.count(), 1);
        QCOMPARE(engine.enumerateDevices(RtcDeviceTypeVideoCapture),
                 g_made->enumerateDevices(RtcDeviceTypeVideoCapture));
    }

    void aMissingModuleRefusesJoinsAndListsNothing()
    {
        const MediaModule::Loaded loaded = MediaModule::load(QStringLiteral("/nonexistent/libvaldrin-media.so"));
        QVERIFY(!loaded.module);
        QVERIFY(loaded.unavailable.contains(QStringLiteral("/nonexistent/libvaldrin-media.so")));
        // A module that needs what this client lacks is refused at its load, not when a class first calls it.
        const MediaModule::Loaded unbound = MediaModule::load(QStringLiteral(VALDRIN_UNBOUND_MODULE));
        QVERIFY(!unbound.module);
        QVERIFY2(unbound.unavailable.contains(QStringLiteral("valdrin_function_no_client_has")),
                 qPrintable(unbound.unavailable));

        Recorder recorder;
        ModuleEngine engine(QStringLiteral("app"), ModuleEngine::AttachedByHand{});
        engine.setDelegate(&recorder);
        bool joined = false;
        engine.joinChannelByToken({}, QStringLiteral("room"), {}, 5,
                                  [&](const QString &, quint64, int) { joined = true; });
        engine.attach(loaded);
        const QString unavailable = QStringLiteral("error %1").arg(RtcErrorMediaUnavailable);
        QTRY_COMPARE(recorder.events, QStringList{unavailable});
        QVERIFY(!joined);
        QVERIFY(engine.isDeviceListReady()); // the sign-in screen stops waiting for devices
        QVERIFY(engine.enumerateDevices(RtcDeviceTypeAudioRecording).isEmpty());

        // A network test is answered the same way, not left to time out as a poor network; one ended at once,
        // and a join left at once, answer nothing.
        engine.enableLastmileTest();
        QTRY_COMPARE(recorder.events, (QStringList{unavailable, unavailable}));
        engine.enableLastmileTest();
        engine.disableLastmileTest();
        engine.joinChannelByToken({}, QStringLiteral("room"), {}, 5, {});
        engine.leaveChannel({});
        QCoreApplication::processEvents();
        QCOMPARE(recorder.events.size(), 2);
    }

    // A quit while the module's start is still at work (here: for ever) ends the process at once, with the
    // status the client ended with, instead of waiting for the load thread.
    void aQuitDoesNotWaitForTheModulesStart()
    {
        QProcess client;
        client.start(QStringLiteral(VALDRIN_QUITTING_CLIENT));
        QVERIFY2(client.waitForStarted(), qPrintable(client.errorString()));
        auto stop = qScopeGuard([&] {
            client.kill();
            client.waitForFinished();
        });
        QByteArray output;
        QVERIFY(
            QTest::qWaitFor([&] { return (output += client.readAllStandardOutput()).contains("preparing"); }, 60000));
        client.write("quit\n");
        QVERIFY2(client.waitForFinished(30000), "the client waited for the module's start");
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 3);
    }
};

QTEST_MAIN(TestModuleEngine)
#include "tst_moduleengine.moc"
