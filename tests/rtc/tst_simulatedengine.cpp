/*
 * Exercises SimulatedEngine through a RecordingDelegate that turns each delegate callback into one
 * text line, so tests can compare whole event sequences as string lists. init builds a fresh
 * engine for every test, with a 10 ms join delay and a 20 ms lastmile interval, and cleanup
 * destroys it before the next test. The main rule checked is that events caused by an engine call
 * are queued rather than delivered inside that call; the tests expect them only from
 * deliverPendingEvents or, for timed events, later. Other tests cover join outcomes, lastmile
 * sample scripts, video painting, device hot-plug, the call log, log redaction, remote parsing and
 * the shared engine choice.
 */
#include "Logging.h"
#include "ModuleEngine.h"
#include "RtcEngineKit.h"
#include "SimulatedEngine.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Records every event it gets, and notes any that arrives while the test is inside an engine call.
class RecordingDelegate : public RtcEngineDelegate
{
public:
    // Every event in arrival order; tests compare it whole, so its text formats must match the
    // expected strings exactly.
    QStringList events;
    // Events that arrived while callRunning was set, i.e. synchronously from inside an engine
    // call; eventsNeverArriveInsideTheCausingCall requires this to stay empty.
    QStringList insideCall;
    bool callRunning = false;
    // Optional hook run after an event is recorded, so handlers can call back into the engine the
    // way real handlers do; events already holds the triggering event when it runs.
    std::function<void(const QString &)> onEvent;

    void lastmileQuality(RtcEngineKit *, unsigned quality) override
    {
        note(QStringLiteral("lastmileQuality(%1)").arg(quality));
    }
    void firstLocalVideoFrameWithSize(RtcEngineKit *, QSize size, int) override
    {
        note(QStringLiteral("firstLocalVideoFrameWithSize(%1x%2)").arg(size.width()).arg(size.height()));
    }
    void firstRemoteVideoDecodedOfUid(RtcEngineKit *, quint64 uid, QSize size, int) override
    {
        note(QStringLiteral("firstRemoteVideoDecodedOfUid(%1,%2x%3)").arg(uid).arg(size.width()).arg(size.height()));
    }
    void videoSizeChangedOfUid(RtcEngineKit *, quint64 uid, QSize size, int) override
    {
        note(QStringLiteral("videoSizeChangedOfUid(%1,%2x%3)").arg(uid).arg(size.width()).arg(size.height()));
    }
    void didJoinedOfUid(RtcEngineKit *, quint64 uid, int) override
    {
        note(QStringLiteral("didJoinedOfUid(%1)").arg(uid));
    }
    void didOfflineOfUid(RtcEngineKit *, quint64 uid, int) override
    {
        note(QStringLiteral("didOfflineOfUid(%1)").arg(uid));
    }
    void networkQuality(RtcEngineKit *, quint64 uid, unsigned tx, unsigned rx) override
    {
        note(QStringLiteral("networkQuality(%1,%2,%3)").arg(uid).arg(tx).arg(rx));
    }
    void connectionDidInterrupted(RtcEngineKit *) override { note(QStringLiteral("connectionDidInterrupted")); }
    void deviceStateChanged(RtcEngineKit *, const QString &deviceId, int type, int state) override
    {
        note(QStringLiteral("deviceStateChanged(%1,%2,%3)").arg(deviceId).arg(type).arg(state));
    }

    // Runs one engine call and notes the events it delivered before returning.
    template <typename Call> auto call(Call &&engineCall)
    {
        // The flag brackets exactly one engine call; any event note() sees between these two lines
        // is taken as delivered synchronously by that call.
        callRunning = true;
        auto result = engineCall();
        callRunning = false;
        return result;
    }

private:
    // Appends before calling onEvent, so a hook that checks events.size() sees a count that
    // already includes the current event.
    void note(const QString &event)
    {
        events.append(event);
        if (callRunning)
            insideCall.append(event);
        if (onEvent)
            onEvent(event);
    }
};

// Samples every fourth pixel in both directions and treats anything at or below 16 on all channels
// as black; a 64x36 view gives 16 x 9 = 144 samples, and one brighter sample makes the result
// false.
bool allBlack(QWidget *view)
{
    // grab() renders the widget's current contents, so the result reflects what the engine has
    // painted into it or its children.
    const QImage image = view->grab().toImage();
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            const QColor color = image.pixelColor(x, y);
            if (color.red() > 16 || color.green() > 16 || color.blue() > 16)
                return false;
        }
    }
    return true;
}

} // namespace

// Test fixture whose engine and delegate are replaced for every test by init, so no queued event,
// timer or hook carries over from one test to the next.
class TestSimulatedEngine : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimulatedEngine> m_engine;
    // Held by value and reassigned in init; the engine only gets its address, so it must outlive
    // the engine, which cleanup guarantees by resetting the engine first.
    RecordingDelegate m_delegate;

    // Joins as uid 1001 and waits for the join to succeed.
    void joinAndWait()
    {
        // The test expects the join call itself to return 0 without yet reporting success; the
        // join completes only when the pending events are delivered.
        QCOMPARE(m_engine->joinChannelByToken(QStringLiteral("key"), QStringLiteral("room"), {}, 1001, {}), 0);
        QVERIFY(m_engine->deliverPendingEvents());
        QVERIFY(m_engine->isJoined());
    }

private slots:
    void init()
    {
        // Reassigning clears the recorded lists, the callRunning flag and any onEvent hook left by
        // the previous test.
        m_delegate = RecordingDelegate();
        m_engine = std::make_unique<SimulatedEngine>(QStringLiteral("app"));
        m_engine->setDelegate(&m_delegate);
        // Short delays keep timer-driven tests fast; tests that wait with qWait pick their waits
        // as multiples of these values.
        m_engine->setJoinDelayMs(10);
        m_engine->setLastmileIntervalMs(20);
    }

    void cleanup() { m_engine.reset(); }

    // Every engine call is wrapped in m_delegate.call, so any event delivered synchronously would
    // land in insideCall and fail the final comparison.
    void eventsNeverArriveInsideTheCausingCall()
    {
        // Handlers call back into the engine, as the classroom's do.
        m_delegate.onEvent = [this](const QString &event) {
            // Disabling from inside the handler checks that the engine tolerates a re-entrant call
            // while it is delivering an event.
            if (event.startsWith(QLatin1String("lastmileQuality")))
                m_engine->disableLastmileTest();
        };
        QWidget view;
        view.resize(64, 36);
        m_delegate.call([&] { return m_engine->enableVideo(); });
        m_delegate.call([&] {
            const RtcVideoCanvas canvas{0, &view};
            return m_engine->setupLocalVideo(&canvas);
        });
        m_delegate.call([&] { return m_engine->enableLastmileTest(); });
        bool joined = false;
        const int result = m_delegate.call([&] {
            return m_engine->joinChannelByToken(QStringLiteral("key"), QStringLiteral("room"), {}, 1001,
                                                [&](const QString &, quint64, int) { joined = true; });
        });
        QCOMPARE(result, 0);
        // Success is a queued event too, so the callback must not have run before the call
        // returned.
        QVERIFY(!joined);
        m_delegate.call([&] {
            m_engine->addRemoteUser(1002, QSize(320, 180));
            m_engine->addDevice(RtcDeviceTypeVideoCapture, QStringLiteral("usb"), QStringLiteral("USB Camera"));
            m_engine->deliverNetworkQuality(0, 1, 2);
            m_engine->interruptConnection();
            return 0;
        });
        // After several calls that would each produce an event, nothing may have arrived yet.
        QVERIFY(m_delegate.events.isEmpty());

        QVERIFY(m_engine->deliverPendingEvents());
        // Lastmile and local frame events are polled with QTRY because they are expected on the
        // engine's timers rather than inside deliverPendingEvents.
        QTRY_VERIFY(m_delegate.events.contains(QStringLiteral("lastmileQuality(1)")));
        QTRY_VERIFY(m_delegate.events.contains(QStringLiteral("firstLocalVideoFrameWithSize(640x360)")));
        QVERIFY(joined);
        QVERIFY(m_delegate.events.contains(QStringLiteral("didJoinedOfUid(1002)")));
        // The device type prints as 3 for video capture and plugging in as state 1; deviceHotPlug
        // shows removal as state 2.
        QVERIFY(m_delegate.events.contains(QStringLiteral("deviceStateChanged(usb,3,1)")));
        QVERIFY(m_delegate.events.contains(QStringLiteral("networkQuality(0,1,2)")));
        QVERIFY(m_delegate.events.contains(QStringLiteral("connectionDidInterrupted")));

        bool left = false;
        // Leaving follows the same rule: its completion callback runs only once pending events are
        // delivered.
        m_delegate.call([&] { return m_engine->leaveChannel([&] { left = true; }); });
        QVERIFY(!left);
        QVERIFY(m_engine->deliverPendingEvents());
        QVERIFY(left);
        QCOMPARE(m_delegate.insideCall, QStringList());
    }

    // Four outcomes: an accepted join that succeeds, a refused join whose return value is the
    // configured -17, an accepted join that never reports success, and a join cancelled by an
    // immediate leave.
    void joinScripts_data()
    {
        QTest::addColumn<SimulatedEngine::JoinScript>("script");
        QTest::addColumn<bool>("leaveAtOnce");
        QTest::addColumn<int>("expectedResult");
        QTest::addColumn<bool>("expectedSuccess");
        QTest::newRow("accepted") << SimulatedEngine::JoinScript::Accept << false << 0 << true;
        QTest::newRow("refused") << SimulatedEngine::JoinScript::Refuse << false << -17 << false;
        QTest::newRow("accepted, never joined")
            << SimulatedEngine::JoinScript::AcceptWithoutSuccess << false << 0 << false;
        QTest::newRow("left before joined") << SimulatedEngine::JoinScript::Accept << true << 0 << false;
    }

    void joinScripts()
    {
        QFETCH(SimulatedEngine::JoinScript, script);
        QFETCH(bool, leaveAtOnce);
        QFETCH(int, expectedResult);
        QFETCH(bool, expectedSuccess);
        m_engine->setJoinScript(script);
        // Set for every row but only visible in the refused one, where the join returns this value
        // instead of 0.
        m_engine->setJoinRefusedResult(-17);
        QStringList successes;
        const int result = m_engine->joinChannelByToken(QStringLiteral("key"), QStringLiteral("room-1"), {}, 1001,
                                                        [&](const QString &channel, quint64 uid, int) {
                                                            successes << QStringLiteral("%1/%2").arg(channel).arg(uid);
                                                        });
        QCOMPARE(result, expectedResult);
        // Leaving before any delivery must cancel the queued success, so that row expects no
        // callback and not joined.
        if (leaveAtOnce)
            m_engine->leaveChannel({});
        QVERIFY(m_engine->deliverPendingEvents());
        QTest::qWait(50); // longer than the join delay
        QCOMPARE(successes, expectedSuccess ? QStringList{QStringLiteral("room-1/1001")} : QStringList());
        QCOMPARE(m_engine->isJoined(), expectedSuccess);
    }

    void secondJoinWhileInChannelIsRefused()
    {
        joinAndWait();
        // A second join while still in a channel must return non-zero, and after a leave the same
        // join must be accepted again.
        QVERIFY(m_engine->joinChannelByToken(QStringLiteral("key"), QStringLiteral("room"), {}, 1001, {}) != 0);
        m_engine->leaveChannel({});
        QCOMPARE(m_engine->joinChannelByToken(QStringLiteral("key"), QStringLiteral("room"), {}, 1001, {}), 0);
    }

    // Nothing of a channel arrives once leaveChannel has returned, not even what was already on its way, and a
    // join right after the leave is not refused for it; the same holds for test samples after the test ends.
    void noChannelEventsAfterLeaveAndAJoinRightAfterSucceeds()
    {
        joinAndWait();
        m_engine->addRemoteUser(1002, QSize(320, 180));
        QVERIFY(m_engine->deliverPendingEvents());
        // Clears the join and remote user events so the comparison below sees only what arrives
        // after the leave.
        m_delegate.events.clear();

        m_engine->changeRemoteVideoSize(1002, QSize(640, 480));
        m_engine->deliverNetworkQuality(1002, 2, 2);
        m_engine->removeRemoteUser(1002);
        m_engine->interruptConnection();
        m_engine->enableLastmileTest();
        m_engine->deliverLastmileQuality(RtcQualityBad);
        QCOMPARE(m_engine->leaveChannel({}), 0);
        // Each of these calls queues an event, then leave and disable must discard them, so the
        // later delivery yields none of them.
        QCOMPARE(m_engine->disableLastmileTest(), 0);
        QStringList successes;
        QCOMPARE(m_engine->joinChannelByToken(QStringLiteral("key"), QStringLiteral("room-2"), {}, 1001,
                                              [&](const QString &channel, quint64, int) { successes << channel; }),
                 0);
        QVERIFY(m_engine->deliverPendingEvents());
        QCOMPARE(m_delegate.events, QStringList());
        // Only the new join's success to room-2 arrives; the earlier channel's queued events must
        // not leak into it.
        QCOMPARE(successes, QStringList({"room-2"}));
    }

    void lastmileSamplesFollowTheScriptAndStopWhenDisabled()
    {
        // Switched off from the handler of the third sample, as the classroom does after its fifth.
        m_engine->setLastmileSamples({3, 4});
        m_delegate.onEvent = [this](const QString &) {
            // With samples {3,4} the third event is the first repeat of the last value, so the
            // script is expected to repeat its last sample once exhausted; disabling here leaves
            // exactly three events.
            if (m_delegate.events.size() == 3)
                m_engine->disableLastmileTest();
        };
        m_engine->enableLastmileTest();
        QVERIFY(m_engine->isLastmileTestRunning());
        // The running flag must drop once the handler disables the test, and qWait then shows no
        // further sample is sent.
        QTRY_VERIFY(!m_engine->isLastmileTestRunning());
        QTest::qWait(100); // five intervals
        QCOMPARE(m_delegate.events, QStringList({"lastmileQuality(3)", "lastmileQuality(4)", "lastmileQuality(4)"}));

        // Switched off from outside; a new test starts the script again.
        m_delegate.onEvent = nullptr;
        m_delegate.events.clear();
        // Enabling again restarts from the first script value, so every sample before the disable
        // must be excellent, printed as 1.
        m_engine->setLastmileSamples({RtcQualityExcellent});
        m_engine->enableLastmileTest();
        QTRY_VERIFY(m_delegate.events.size() >= 2);
        m_engine->disableLastmileTest();
        const QStringList beforeDisable = m_delegate.events;
        QTest::qWait(100);
        QCOMPARE(m_delegate.events, beforeDisable);
        QCOMPARE(beforeDisable.count(QStringLiteral("lastmileQuality(1)")), beforeDisable.size());
    }

    void defaultLastmileScriptIsFiveExcellentSamples()
    {
        // A local engine keeps its default interval rather than init's 20 ms, which is why the
        // wait below allows up to three seconds.
        SimulatedEngine engine(QStringLiteral("app"));
        QSignalSpy delivered(&engine, &SimulatedEngine::eventDelivered);
        engine.enableLastmileTest();
        QTRY_VERIFY_WITH_TIMEOUT(delivered.size() >= 5, 3000);
        engine.disableLastmileTest();
        // Only the first five entries are compared, since samples sent before the disable could
        // exceed five.
        QCOMPARE(engine.eventLog().mid(0, 5), QStringList(5, QStringLiteral("lastmileQuality(1)")));
    }

    void remoteUserEventsInOrderAndPatternPainted()
    {
        QWidget view;
        // The object name is what the call log uses to identify the view, as the last check of
        // this test shows.
        view.setObjectName(QStringLiteral("teacherView"));
        view.resize(160, 120);
        view.show();
        // Attach the view when the first frame arrives, as the classroom does.
        m_delegate.onEvent = [&](const QString &event) {
            // The view is attached only from the first decoded frame event, so painting must start
            // even though the canvas is set up after the user's video is already flowing.
            if (event.startsWith(QLatin1String("firstRemoteVideoDecodedOfUid(1002")))
                m_engine->setupRemoteVideo(RtcVideoCanvas{1002, &view});
        };
        m_engine->enableVideo();
        joinAndWait();
        m_engine->addRemoteUser(1002, QSize(320, 180));
        QVERIFY(m_engine->deliverPendingEvents());
        // Painting happens on a timer, hence the polling until a non-black sample appears.
        QTRY_VERIFY(!allBlack(&view));

        m_engine->changeRemoteVideoSize(1002, QSize(640, 480));
        m_engine->deliverNetworkQuality(1002, 2, 5);
        m_engine->removeRemoteUser(1002);
        m_engine->removeRemoteUser(4242); // never joined: no event
        QVERIFY(m_engine->deliverPendingEvents());
        // One remote's lifetime in order: join, first frame at its initial size, resize, quality,
        // then offline; the unknown uid adds nothing.
        QCOMPARE(m_delegate.events, QStringList({"didJoinedOfUid(1002)", "firstRemoteVideoDecodedOfUid(1002,320x180)",
                                                 "videoSizeChangedOfUid(1002,640x480)", "networkQuality(1002,2,5)",
                                                 "didOfflineOfUid(1002)"}));
        QVERIFY(m_engine->remoteUsers().isEmpty());
        // After the remote leaves, the view must return to black.
        QTRY_VERIFY(allBlack(&view));
        QVERIFY(m_engine->callLog().contains(QStringLiteral("setupRemoteVideo(1002,teacherView,2)")));
    }

    void localVideoPaintedAfterJoinWithOneFirstFrameEvent()
    {
        QWidget view;
        view.resize(160, 90);
        view.show();
        m_engine->enableVideo();
        // The configured local size is what the first local frame event is expected to report,
        // 320x240 here.
        m_engine->setLocalVideoSize(QSize(320, 240));
        const RtcVideoCanvas canvas{0, &view};
        m_engine->setupLocalVideo(&canvas);
        QTest::qWait(150); // not joined yet: nothing drawn
        QVERIFY(allBlack(&view));

        joinAndWait();
        QTRY_VERIFY(!allBlack(&view));
        QTRY_VERIFY(m_delegate.events.contains(QStringLiteral("firstLocalVideoFrameWithSize(320x240)")));
        QTest::qWait(200); // several frames later
        // Over the extra 200 ms many frames are drawn, yet the first-frame event must have fired
        // only once.
        QCOMPARE(m_delegate.events.count(QStringLiteral("firstLocalVideoFrameWithSize(320x240)")), 1);

        // The renderer for uid 0 is the local one; mirror mode is expected to change it at once,
        // without waiting for events.
        QVERIFY(!m_engine->renderers().renderer(0)->isMirrored());
        m_engine->setLocalVideoMirrorMode(RtcVideoMirrorModeEnabled);
        QVERIFY(m_engine->renderers().renderer(0)->isMirrored());

        // Detaching removes the drawing from the view.
        m_engine->setupLocalVideo(nullptr);
        // A null canvas must drop the renderer and remove every child widget it placed in the
        // view.
        QVERIFY(!m_engine->renderers().renderer(0));
        QVERIFY(view.findChildren<QWidget *>().isEmpty());
    }

    void deviceHotPlug()
    {
        // A new engine starts with one simulated device of each type, the first carrying the names
        // checked here.
        const QList<RtcDeviceInfo> cameras = m_engine->enumerateDevices(RtcDeviceTypeVideoCapture);
        QVERIFY(!cameras.isEmpty());
        QCOMPARE(cameras.first().deviceName, QStringLiteral("Simulated Camera"));
        QCOMPARE(m_engine->enumerateDevices(RtcDeviceTypeAudioRecording).first().deviceName,
                 QStringLiteral("Simulated Microphone"));
        QCOMPARE(m_engine->enumerateDevices(RtcDeviceTypeAudioPlayout).first().deviceName,
                 QStringLiteral("Simulated Speaker"));

        // setDevices replaces the whole list for a type; the add after it makes two cameras.
        m_engine->setDevices(RtcDeviceTypeVideoCapture, {{RtcDeviceTypeVideoCapture, "cam-1", "Front"}});
        m_engine->addDevice(RtcDeviceTypeVideoCapture, QStringLiteral("cam-2"), QStringLiteral("USB"));
        QCOMPARE(m_engine->enumerateDevices(RtcDeviceTypeVideoCapture).size(), 2);
        QCOMPARE(m_engine->setDevice(RtcDeviceTypeVideoCapture, QStringLiteral("cam-2")), 0);
        m_engine->removeDevice(RtcDeviceTypeVideoCapture, QStringLiteral("cam-2"));
        QCOMPARE(m_engine->enumerateDevices(RtcDeviceTypeVideoCapture),
                 QList<RtcDeviceInfo>({{RtcDeviceTypeVideoCapture, "cam-1", "Front"}}));
        // Removing the selected cam-2 must fall back to the remaining cam-1 as current.
        QCOMPARE(m_engine->currentDeviceId(RtcDeviceTypeVideoCapture), QStringLiteral("cam-1"));
        // The plug and unplug events are queued and arrive only on delivery, in the order the
        // changes were made.
        QVERIFY(m_delegate.events.isEmpty());

        QVERIFY(m_engine->deliverPendingEvents());
        QCOMPARE(m_delegate.events, QStringList({"deviceStateChanged(cam-2,3,1)", "deviceStateChanged(cam-2,3,2)"}));

        // An unplugged device is refused and the current one stays.
        QVERIFY(m_engine->setDevice(RtcDeviceTypeVideoCapture, QStringLiteral("cam-2")) != 0);
        QCOMPARE(m_engine->currentDeviceId(RtcDeviceTypeVideoCapture), QStringLiteral("cam-1"));
        m_engine->removeDevice(RtcDeviceTypeVideoCapture, QStringLiteral("cam-1"));
        QVERIFY(m_engine->enumerateDevices(RtcDeviceTypeVideoCapture).isEmpty());
        // With no cameras left, the current id becomes an empty string.
        QCOMPARE(m_engine->currentDeviceId(RtcDeviceTypeVideoCapture), QString());
    }

    // Every public call is expected to append one line to the call log in call order, with its
    // arguments formatted as shown, while getters report the resulting state.
    void callLogAndState()
    {
        QWidget view;
        const RtcVideoCanvas canvas{0, &view};
        m_engine->enableVideo();
        m_engine->setVideoProfile(55, false);
        m_engine->adjustPlaybackSignalVolume(100);
        m_engine->adjustRecordingSignalVolume(90);
        m_engine->setAudioProfile(4, 2);
        m_engine->setDevice(RtcDeviceTypeAudioRecording, QStringLiteral("sim-microphone-1"));
        m_engine->setLocalVideoMirrorMode(RtcVideoMirrorModeEnabled);
        m_engine->setupLocalVideo(&canvas);
        m_engine->joinChannelByToken(QStringLiteral("key"), QStringLiteral("room"), {}, 1001, {});
        m_engine->muteLocalAudioStream(true);
        m_engine->enableLocalVideo(false);
        m_engine->enableLocalVideo(true);
        // An empty QRect logs as 0,0,0x0 after the other three arguments.
        m_engine->startScreenCapture(0, 15, 0, QRect());
        m_engine->setupLocalVideo(nullptr);
        QCOMPARE(
            m_engine->callLog(),
            QStringList({"enableVideo()", "setVideoProfile(55,false)", "adjustPlaybackSignalVolume(100)",
                         "adjustRecordingSignalVolume(90)", "setAudioProfile(4,2)", "setDevice(0,sim-microphone-1)",
                         "setLocalVideoMirrorMode(1)", "setupLocalVideo(0,view,2)",
                         "joinChannelByToken(key,room,,1001)", "muteLocalAudioStream(true)", "enableLocalVideo(false)",
                         "enableLocalVideo(true)", "startScreenCapture(0,15,0,0,0,0x0)", "setupLocalVideo(null)"}));
        QVERIFY(m_engine->isVideoEnabled());
        QCOMPARE(m_engine->videoProfile(), 55);
        QCOMPARE(m_engine->recordingSignalVolume(), 90);
        QCOMPARE(m_engine->audioProfile(), 4);
        QCOMPARE(m_engine->audioScenario(), 2);
        QVERIFY(m_engine->isLocalAudioMuted());
        // Disabling and then re-enabling local video leaves it enabled; detaching the local view
        // leaves screen capture running.
        QVERIFY(m_engine->isLocalVideoEnabled());
        QVERIFY(m_engine->isScreenCapturing());
        QCOMPARE(m_engine->screenCaptureFrequency(), 15);

        // Clearing the log affects only the log: the next call is the sole entry.
        m_engine->clearCallLog();
        m_engine->stopScreenCapture();
        QVERIFY(!m_engine->isScreenCapturing());
        QCOMPARE(m_engine->callLog(), QStringList{QStringLiteral("stopScreenCapture()")});
    }

    void channelKeyStaysOutOfTheLog()
    {
        // Turns on debug output for matching categories so the engine's call messages are emitted;
        // the rules are reset before the checks so other tests are unaffected.
        QLoggingCategory::setFilterRules(QStringLiteral("valdrin.*.debug=true"));
        LogCapture capture;
        // The call log in callLogAndState records the key, but logged messages must not contain it
        // while still showing other calls.
        m_engine->joinChannelByToken(QStringLiteral("secret-channel-key"), QStringLiteral("room"), {}, 1001, {});
        m_engine->enableVideo();
        QLoggingCategory::setFilterRules({});
        QVERIFY(capture.contains(QStringLiteral("enableVideo()")));
        QVERIFY(!capture.messages().join(u'\n').contains(QStringLiteral("secret-channel-key")));
    }

    void parseRemotes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<SimulatedRemote>>("expected");
        QTest::newRow("empty") << QString() << QList<SimulatedRemote>();
        // Entries are uid or uid:WxH separated by commas; a missing size defaults to 640x360 and
        // surrounding spaces are ignored.
        QTest::newRow("two with sizes") << "1002:640x360,1003:640x480"
                                        << QList<SimulatedRemote>{{1002, {640, 360}}, {1003, {640, 480}}};
        QTest::newRow("default size, spaces")
            << " 1002 , 1003:320x240 " << QList<SimulatedRemote>{{1002, {640, 360}}, {1003, {320, 240}}};
        // Each bad entry is skipped on its own: abc is no number, 0 is a zero uid, 0x10 has zero
        // width, 99999x10 is too wide, and 1006:12 has no x, so only 1007 survives.
        QTest::newRow("bad entries skipped")
            << "abc,0,1004:0x10,1005:99999x10,1006:12,1007:160x90" << QList<SimulatedRemote>{{1007, {160, 90}}};
    }

    void parseRemotes()
    {
        QFETCH(QString, text);
        QFETCH(QList<SimulatedRemote>, expected);
        QCOMPARE(SimulatedEngine::parseRemotes(text), expected);
    }

    void demoRemotesJoinAfterEachLocalJoin()
    {
        // The variable is read when the engine is constructed, so unsetting it right after does
        // not change this engine, yet keeps it away from the other tests.
        qputenv(SimulatedEngine::RemotesEnvironment, "1002:320x180,1003");
        SimulatedEngine engine(QStringLiteral("app"));
        qunsetenv(SimulatedEngine::RemotesEnvironment);
        engine.setJoinDelayMs(0);
        QSignalSpy delivered(&engine, &SimulatedEngine::eventDelivered);
        for (int round = 0; round < 2; ++round) {
            engine.clearEventLog();
            QCOMPARE(engine.joinChannelByToken(QStringLiteral("key"), QStringLiteral("room"), {}, 1001, {}), 0);
            QVERIFY(engine.deliverPendingEvents());
            // Each local join delivers its success, its own quality line, then for every listed
            // remote a join, a quality and a first frame: eight events per round.
            QCOMPARE(engine.eventLog(),
                     QStringList({"joinSuccess(room,1001)", "networkQuality(0,1,1)", "didJoinedOfUid(1002)",
                                  "networkQuality(1002,1,2)", "firstRemoteVideoDecodedOfUid(1002,320x180)",
                                  "didJoinedOfUid(1003)", "networkQuality(1003,1,2)",
                                  "firstRemoteVideoDecodedOfUid(1003,640x360)"}));
            QCOMPARE(engine.remoteUsers().size(), 2);
            engine.leaveChannel({});
            // Leaving clears the remotes, and the next round's join brings them back in full.
            QVERIFY(engine.remoteUsers().isEmpty());
        }
        // Two rounds of eight events give 16 deliveries, so no event is counted twice or lost.
        QCOMPARE(delivered.size(), 16);
    }

    void sharedEngineFollowsTheConfiguration_data()
    {
        QTest::addColumn<QByteArray>("choice");
        QTest::addColumn<QString>("logged");
        QTest::newRow("sim") << QByteArray("sim") << QStringLiteral("Real-time engine: simulated");
        // Anything else is the real engine, whose module loads off the GUI thread: whether it and its media
        // components are there is found out later, not while the engine is made.
        QTest::newRow("real") << QByteArray("janus")
                              << QStringLiteral("Real-time engine: media server, from its module");
    }

    void sharedEngineFollowsTheConfiguration()
    {
        QFETCH(QByteArray, choice);
        QFETCH(QString, logged);
        // The previous value is restored right after the engine is made so other tests see the
        // environment unchanged.
        const QByteArray before = qgetenv("VALDRIN_ENGINE");
        qputenv("VALDRIN_ENGINE", choice);
        // Clearing any test factory makes the shared engine come from the environment choice this
        // test sets.
        RtcEngineKit::setFactoryForTesting(nullptr);
        LogCapture capture;
        RtcEngineKit *engine = RtcEngineKit::sharedEngineWithAppId(QStringLiteral("app-id"), &m_delegate);
        qputenv("VALDRIN_ENGINE", before);
        if (choice == "sim")
            QVERIFY(qobject_cast<SimulatedEngine *>(engine));
        else
            QVERIFY(qobject_cast<ModuleEngine *>(engine));
        QCOMPARE(engine->delegate(), &m_delegate);
        QCOMPARE(engine->appId(), QStringLiteral("app-id"));
        // A second request returns the existing shared engine even with another app id and no
        // delegate, so the first arguments are kept.
        QCOMPARE(RtcEngineKit::sharedEngineWithAppId(QStringLiteral("other"), nullptr), engine);
        QVERIFY2(capture.contains(logged), qPrintable(capture.messages().join(u'\n')));
        RtcEngineKit::destroySharedEngine();
        // After destruction no shared engine remains until the next request creates one.
        QVERIFY(!RtcEngineKit::sharedEngine());
    }
};

QTEST_MAIN(TestSimulatedEngine)
#include "tst_simulatedengine.moc"
