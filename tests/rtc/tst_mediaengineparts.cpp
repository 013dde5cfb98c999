// The real engine's pure parts: what it reads from the media server and what it decides from it.

#include "Configuration.h"
#include "DeviceList.h"
#include "JanusProtocol.h"
#include "MediaFormats.h"
#include "NetworkQuality.h"
#include "RoomRoster.h"
#include "Subscriber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {
Janus::RoomEvent roomEvent(const char *json)
{
    return Janus::parseRoomEvent(QJsonDocument::fromJson(json).object());
}
} // namespace

class MediaEnginePartsTest : public QObject
{
    Q_OBJECT
private slots:
    void soundDevicesOpenWithTheirBuffers_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expected");
        // Expected strings are built from the buffer times that DeviceList itself reports, so
        // these rows check how the element description is put together and leave the actual sizes
        // to speakerBufferRidesOutSchedulingDelays.
        const DeviceList::SoundBuffer mic = DeviceList::microphoneBuffer(), spk = DeviceList::speakerBuffer();
        const QString micTimes = QStringLiteral(" buffer-time=%1 latency-time=%2").arg(mic.bufferUs).arg(mic.latencyUs);
        const QString spkTimes = QStringLiteral(" buffer-time=%1 latency-time=%2").arg(spk.bufferUs).arg(spk.latencyUs);
        // A node name holding a space and double quotes is expected to come out wrapped in quotes,
        // with each inner quote escaped by a backslash. A name such as mic_a gets the same
        // wrapping.
        QTest::newRow("speaker by node name")
            << DeviceList::speakerElement(QStringLiteral("alsa_output.usb \"Desk\""))
            << QStringLiteral("pulsesink device=\"alsa_output.usb \\\"Desk\\\"\"") + spkTimes;
        // An empty node name means the system default device. The expected description is then the
        // bare element name followed only by the buffer times, with no device property.
        QTest::newRow("default speaker") << DeviceList::speakerElement({}) << QStringLiteral("pulsesink") + spkTimes;
        QTest::newRow("microphone by node name") << DeviceList::microphoneElement(QStringLiteral("mic_a"))
                                                 << QStringLiteral("pulsesrc device=\"mic_a\"") + micTimes;
        QTest::newRow("default microphone")
            << DeviceList::microphoneElement({}) << QStringLiteral("pulsesrc") + micTimes;
    }
    // Each row's description was already built in the _data slot, so this only compares the two
    // strings.
    void soundDevicesOpenWithTheirBuffers()
    {
        QFETCH(QString, description);
        QFETCH(QString, expected);
        QCOMPARE(description, expected);
    }
    // A loaded machine holds the playing thread back 10-20 ms now and then: the speaker's buffer keeps that much
    // and more beyond the part written at a time, and no more than the playback latency can spare.
    void speakerBufferRidesOutSchedulingDelays()
    {
        const DeviceList::SoundBuffer speaker = DeviceList::speakerBuffer();
        // The gap between the whole buffer and the part written at a time must be at least 40 ms.
        // For example, bufferUs 60000 with latencyUs 20000 leaves exactly 40000 and would pass;
        // with latencyUs 25000 it would fail. The buffer size is printed when the check fails.
        QVERIFY2(speaker.bufferUs - speaker.latencyUs >= 40000, qPrintable(QString::number(speaker.bufferUs)));
        // The upper bound keeps the added playback delay at 70 ms or below, whatever the latency
        // time is.
        QVERIFY2(speaker.bufferUs <= 70000, qPrintable(QString::number(speaker.bufferUs)));
    }
    void joinErrorsMapToErrorCodes_data()
    {
        QTest::addColumn<int>("janusCode");
        QTest::addColumn<int>("expected");
        // Only the three codes named by these rows get a specific error. Any other code, including
        // 432 and 0, is expected to become RtcErrorJoinFailed.
        QTest::newRow("wrong pin") << 433 << int(RtcErrorInvalidChannelKey);
        QTest::newRow("uid in use") << 436 << int(RtcErrorUidInUse);
        QTest::newRow("no such room") << 426 << int(RtcErrorNoSuchChannel);
        QTest::newRow("room full") << 432 << int(RtcErrorJoinFailed);
        QTest::newRow("unknown") << 0 << int(RtcErrorJoinFailed);
    }
    void joinErrorsMapToErrorCodes()
    {
        QFETCH(int, janusCode);
        QFETCH(int, expected);
        // The enum result is cast to int so it can be compared with the int column.
        QCOMPARE(int(Janus::joinErrorCode(janusCode)), expected);
    }

    void messagesAreRead()
    {
        // A success reply to a create request carries the new id under data.id, and parseMessage
        // exposes it as dataId.
        const Janus::Message created =
            Janus::parseMessage(R"json({"janus":"success","transaction":"t1","data":{"id":4503599627370495}})json");
        QVERIFY(created.valid);
        QCOMPARE(created.kind, QStringLiteral("success"));
        QCOMPARE(created.transaction, QStringLiteral("t1"));
        QCOMPARE(created.dataId, quint64(4503599627370495));

        const Janus::Message refused = Janus::parseMessage(
            R"json({"janus":"event","session_id":5,"sender":77,"transaction":"t2","plugindata":{"plugin":"janus.plugin.videoroom","data":{"videoroom":"event","error_code":433,"error":"Unauthorized (wrong pin)"}}})json");
        QCOMPARE(refused.senderId, quint64(77));
        const Janus::RoomEvent error = Janus::parseRoomEvent(refused.pluginData);
        QCOMPARE(error.kind, Janus::RoomEvent::Kind::Error);
        QCOMPARE(error.errorCode, 433);

        const Janus::Message answer = Janus::parseMessage(
            R"json({"janus":"event","sender":77,"transaction":"t3","plugindata":{"data":{"videoroom":"event","configured":"ok"}},"jsep":{"type":"answer","sdp":"v=0\r\n"}})json");
        QCOMPARE(answer.jsepType, QStringLiteral("answer"));
        QCOMPARE(answer.jsepSdp, QStringLiteral("v=0\r\n"));
        QVERIFY(Janus::parseRoomEvent(answer.pluginData).configured);

        // Text that is not JSON at all is rejected, and so is a JSON object with no "janus"
        // member, even if it has a transaction.
        QVERIFY(!Janus::parseMessage("not json").valid);
        QVERIFY(!Janus::parseMessage(R"({"transaction":"x"})").valid);
    }

    // Session and handle ids are integers the engine sends back; anything that has no 64-bit value is none.
    void serverIdsFitSixtyFourBits_data()
    {
        // Ids come in as raw JSON number text so that out-of-range and non-integer values reach
        // the parser exactly as the server could send them.
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<quint64>("expected");
        QTest::newRow("usual") << QByteArray("4503599627370495") << quint64(4503599627370495);
        // Between 2^63 and 2^64, doubles are spaced 2048 apart. That makes 2^64 - 2048 the largest
        // double below 2^64, and it must still come through as its exact 64-bit value.
        QTest::newRow("2^64 - 2048, the largest below 2^64")
            << QByteArray("18446744073709549568") << quint64(18446744073709549568ull);
        // 2^64 itself does not fit in 64 bits, so it is expected to read as 0, the value meaning
        // no id.
        QTest::newRow("2^64") << QByteArray("18446744073709551616") << quint64(0);
        QTest::newRow("far beyond") << QByteArray("1e300") << quint64(0);
        QTest::newRow("negative") << QByteArray("-5") << quint64(0);
        QTest::newRow("fraction") << QByteArray("12.5") << quint64(0);
        // A quoted number is a JSON string, not an integer, so it reads as 0 even though its text
        // is decimal.
        QTest::newRow("text") << QByteArray("\"12\"") << quint64(0);
    }
    void serverIdsFitSixtyFourBits()
    {
        QFETCH(QByteArray, id);
        QFETCH(quint64, expected);
        // The same id text goes into session_id, sender and data.id. This way one row checks all
        // three readers of server ids together.
        const Janus::Message message = Janus::parseMessage(R"({"janus":"success","session_id":)" + id +
                                                           R"(,"sender":)" + id + R"(,"data":{"id":)" + id + "}}");
        QCOMPARE(message.dataId, expected);
        QCOMPARE(message.sessionId, expected);
        QCOMPARE(message.senderId, expected);
    }

    // Of each publisher only what we can play is asked for: its Opus sound, and its video in a codec we decode.
    void receivableStreams()
    {
        // Publisher 1003 has a disabled Opus track, an av1 video and a data stream, so nothing of
        // it is receivable. Publisher 1004 lists no streams at all.
        const Janus::RoomEvent event = roomEvent(R"({"videoroom":"event","publishers":[
            {"id":"1002","streams":[{"type":"audio","mid":"0","codec":"opus"},{"type":"video","mid":"1","codec":"H264"}]},
            {"id":"1003","streams":[{"type":"audio","mid":"a","codec":"opus","disabled":true},{"type":"video","mid":"v","codec":"av1"},{"type":"data","mid":"d"}]},
            {"id":"1004"}]})");
        // Every publisher is reported, even one without streams. However, 1004 gets no entry in
        // the streams map.
        QCOMPARE(event.publishers, (QList<quint64>{1002, 1003, 1004}));
        QVERIFY(!event.streams.contains(1004));
        const QStringList decodable{"vp8", "h264"};
        // Publisher 1002 announces "H264" while the decodable list says "h264", and its video is
        // still expected. Codec names are therefore matched without regard to case.
        QCOMPARE(Janus::receivableMids(event.streams.value(1002), decodable), (QStringList{"0", "1"}));
        QCOMPARE(Janus::receivableMids(event.streams.value(1002), {"vp8"}), QStringList{"0"});
        // An empty list, not a missing one, is the result when a publisher has nothing playable.
        QCOMPARE(Janus::receivableMids(event.streams.value(1003), decodable), QStringList());

        // Passing mids narrows the request to one stream entry per mid, and each entry names its
        // mid.
        const QJsonArray asked = Janus::subscriberJoinBody("r", {}, 1002, {"0"}).value("streams").toArray();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).toObject().value("mid").toString(), QStringLiteral("0"));
        // Without a mids list there is still one stream entry for the feed, but it has no mid, so
        // the whole feed is asked for.
        QVERIFY(!Janus::subscriberJoinBody("r", {}, 1002).value("streams").toArray().at(0).toObject().contains("mid"));
    }

    // Who is received: the lesson's roles when it names them, else the first few, with a freed place going
    // to the next who waited; nobody we could not play.
    void rosterReceivesOnlyWhomItShould()
    {
        // The helper builds a publishers event carrying only ids, with no streams. Such publishers
        // have nothing a codec list could rule out.
        const auto publishers = [](QList<quint64> uids) {
            QJsonArray list;
            for (const quint64 uid : uids)
                list.append(QJsonObject{{"id", QString::number(uid)}});
            return Janus::parseRoomEvent(QJsonObject{{"videoroom", "event"}, {"publishers", list}});
        };
        QList<quint64> crowd;
        for (quint64 uid = 2001; uid <= 2200; ++uid)
            crowd << uid;

        // The own uid 1001 is also among the roles, but it is not in the crowd. Of the 200
        // publishers, only the two other named roles should be received.
        RoomRoster roles(1001, {1001, 2005, 2150});
        RoomRoster::Changes changes = roles.apply(publishers(crowd));
        // Everyone is reported as joined, whether received or not.
        QCOMPARE(changes.joined.size(), crowd.size());
        QCOMPARE(changes.subscribe, (QList<quint64>{2005, 2150}));

        RoomRoster anyone(1001);
        changes = anyone.apply(publishers(crowd));
        // Without roles, the first MaxSubscriptions publishers in announcement order are received,
        // and the rest wait.
        QCOMPARE(changes.subscribe, crowd.mid(0, RoomRoster::MaxSubscriptions));
        changes = anyone.apply(roomEvent(R"({"videoroom":"event","leaving":"2001"})"));
        QCOMPARE(changes.unsubscribe, QList<quint64>{2001});
        // When 2001 leaves, the freed place goes to the earliest waiter. That is the publisher
        // right after the first MaxSubscriptions, so its id is 2001 + MaxSubscriptions.
        QCOMPARE(changes.subscribe, QList<quint64>{2001 + RoomRoster::MaxSubscriptions});
        // One that waited and leaves takes nobody's place.
        changes = anyone.apply(roomEvent(R"({"videoroom":"event","leaving":"2199"})"));
        QCOMPARE(changes.subscribe, QList<quint64>());
        // The waiting publisher is still reported offline, and no unsubscribe is needed since it
        // was never received.
        QCOMPARE(changes.offline, QList<quint64>{2199});

        // The third argument is the list of decodable codecs. A publisher whose only video is vp9
        // is reported as joined but never subscribed.
        RoomRoster h264Only(1001, {}, {"h264"});
        changes = h264Only.apply(roomEvent(
            R"({"videoroom":"event","publishers":[{"id":"1002","streams":[{"type":"video","mid":"0","codec":"vp9"}]}]})"));
        QCOMPARE(changes.joined, QList<quint64>{1002});
        QCOMPARE(changes.subscribe, QList<quint64>());
    }

    void requestsCarryStringIdsAndThePin()
    {
        // The room and the participant id are sent as strings, and a given pin is passed through
        // as it is.
        const QJsonObject join = Janus::publisherJoinBody(QStringLiteral("room-1"), QStringLiteral("1234"), 1001);
        QCOMPARE(join.value("room").toString(), QStringLiteral("room-1"));
        QCOMPARE(join.value("id").toString(), QStringLiteral("1001"));
        QCOMPARE(join.value("pin").toString(), QStringLiteral("1234"));
        // With an empty pin, the join body has no pin member at all.
        QVERIFY(!Janus::publisherJoinBody(QStringLiteral("r"), {}, 1).contains("pin"));
        const QJsonObject feed = Janus::subscriberJoinBody(QStringLiteral("r"), QStringLiteral("p"), 1002);
        // The subscriber's feed id is also sent as a string.
        QCOMPARE(feed.value("streams").toArray().at(0).toObject().value("feed").toString(), QStringLiteral("1002"));
        // Every request has a transaction of its own.
        QVERIFY(Janus::keepAliveRequest(1).value("transaction") != Janus::keepAliveRequest(1).value("transaction"));
    }

    void participantIdsAreDecimalTexts_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<quint64>("expected");
        // A participant id may arrive as a number or as decimal text, and both read the same.
        QTest::newRow("text") << QJsonValue("1002") << quint64(1002);
        QTest::newRow("number") << QJsonValue(1002) << quint64(1002);
        // Here 0 stands for nobody. Non-numeric text such as the "ok" of our own leave maps to 0,
        // as do negative text, text longer than 64 bits can hold, and an absent value.
        QTest::newRow("our own leave") << QJsonValue("ok") << quint64(0);
        QTest::newRow("negative") << QJsonValue("-5") << quint64(0);
        QTest::newRow("too long") << QJsonValue("123456789012345678901") << quint64(0);
        QTest::newRow("absent") << QJsonValue() << quint64(0);
    }
    void participantIdsAreDecimalTexts()
    {
        QFETCH(QJsonValue, value);
        QFETCH(quint64, expected);
        QCOMPARE(Janus::participantId(value), expected);
    }

    // The server names a participant several times over; the classroom hears of each arrival and departure
    // once, and each publisher is received once.
    void rosterReportsEachChangeOnce()
    {
        // The roster is given our own uid, so events naming 1001 are never reported as someone
        // else.
        RoomRoster roster(1001);
        RoomRoster::Changes changes = roster.apply(roomEvent(
            R"({"videoroom":"joined","id":"1001","publishers":[{"id":"1002"}],"attendees":[{"id":"1003"}]})"));
        // Attendees come before publishers in the joined list. The "id" of the joined reply is our
        // own and is left out.
        QCOMPARE(changes.joined, QList<quint64>({1003, 1002}));
        QCOMPARE(changes.subscribe, QList<quint64>({1002}));

        // The attendee starts publishing: received now, but it already joined.
        changes = roster.apply(roomEvent(R"({"videoroom":"event","publishers":[{"id":"1003"},{"id":"1002"}]})"));
        QCOMPARE(changes.joined, QList<quint64>());
        QCOMPARE(changes.subscribe, QList<quint64>({1003}));

        // Our own join notice and a newcomer.
        changes = roster.apply(roomEvent(R"({"videoroom":"event","joining":{"id":"1001"}})"));
        // Our own joining notice yields no change of any kind.
        QVERIFY(changes.isEmpty());
        changes = roster.apply(roomEvent(R"({"videoroom":"event","joining":{"id":"1004"}})"));
        QCOMPARE(changes.joined, QList<quint64>({1004}));

        // A leaving publisher is unpublished, then leaving: offline once.
        changes = roster.apply(roomEvent(R"({"videoroom":"event","unpublished":"1002"})"));
        // A publisher going away by unpublishing is both unsubscribed and reported offline right
        // then. Its later leaving notice therefore has nothing left to report.
        QCOMPARE(changes.unsubscribe, QList<quint64>({1002}));
        QCOMPARE(changes.offline, QList<quint64>({1002}));
        QVERIFY(roster.apply(roomEvent(R"({"videoroom":"event","leaving":"1002"})")).isEmpty());

        // A participant that never published leaves; our own leave's "ok" is nobody.
        changes = roster.apply(roomEvent(R"({"videoroom":"event","leaving":"1004"})"));
        QCOMPARE(changes.offline, QList<quint64>({1004}));
        // Someone who was never received needs no unsubscribe when they leave.
        QCOMPARE(changes.unsubscribe, QList<quint64>());
        QVERIFY(roster.apply(roomEvent(R"({"videoroom":"event","leaving":"ok"})")).isEmpty());

        // One who comes back is new again.
        changes = roster.apply(roomEvent(R"({"videoroom":"event","publishers":[{"id":"1002"}]})"));
        // After leaving, the roster has forgotten 1002, so its next publish counts as a fresh join
        // and a fresh subscription.
        QCOMPARE(changes.joined, QList<quint64>({1002}));
        QCOMPARE(changes.subscribe, QList<quint64>({1002}));
    }

    void sdpEdits()
    {
        const QString answer = QStringLiteral("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=setup:active\r\n"
                                              "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=setup:active\r\n");
        // Every a=setup:active line is rewritten, one per media section, which gives two passive
        // lines here.
        const QString passive = Janus::withPassiveSetup(answer);
        QCOMPARE(passive.count(QStringLiteral("a=setup:passive")), 2);
        QVERIFY(!passive.contains(QStringLiteral("a=setup:active")));
        // Both sections of the answer have port 9, so none is taken as rejected.
        QVERIFY(!Janus::rejectsMediaSection(answer));
        // An m= line with port 0 marks a rejected section. One such section is enough, even when
        // the next section has a real port.
        QVERIFY(Janus::rejectsMediaSection(QStringLiteral("v=0\r\nm=audio 0 UDP/TLS/RTP/SAVPF 0\r\nm=video 9 x\r\n")));
    }

    void reportSsrcIsNamedOnTheVideoSection_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        // The ssrc line is expected to be inserted at the end of the video section, not anywhere
        // else.
        const QString line = QStringLiteral("a=ssrc:3000000001 cname:me\r\n");
        const QString audio = QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=recvonly\r\n");
        const QString video = QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\na=recvonly\r\n");
        // When video comes first, the line goes right before the next m= line. When video is last,
        // it goes at the very end.
        QTest::newRow("video first") << "v=0\r\n" + video + audio << "v=0\r\n" + video + line + audio;
        QTest::newRow("video last") << "v=0\r\n" + audio + video << "v=0\r\n" + audio + video + line;
        // If the answer ends without CRLF, the missing line end is restored before the ssrc line
        // is appended.
        QTest::newRow("last line unterminated")
            << "v=0\r\n" + audio + video.chopped(2) << "v=0\r\n" + audio + video + line;
        // An answer with no video section is returned untouched.
        QTest::newRow("no video: unchanged") << "v=0\r\n" + audio << "v=0\r\n" + audio;
    }
    void reportSsrcIsNamedOnTheVideoSection()
    {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QCOMPARE(withReportSsrc(answer, 3000000001u, QStringLiteral("me")), expected);
    }

    void deviceNamesAreUnique()
    {
        // The first of each name keeps it as is. Later repeats get " (2)", " (3)" in order, and
        // names that occur once are left alone.
        QCOMPARE(uniqueDeviceNames({"USB Camera", "Built-in", "USB Camera", "USB Camera"}),
                 QStringList({"USB Camera", "Built-in", "USB Camera (2)", "USB Camera (3)"}));
        // An empty input gives an empty list.
        QCOMPARE(uniqueDeviceNames({}), QStringList());
    }

    void videoProfiles_data()
    {
        QTest::addColumn<int>("profile");
        QTest::addColumn<bool>("swap");
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << 0 << false << QSize(640, 360);
        // A stored value of 55 and an unknown value of -3 both fall back to the same 640x360 as
        // profile 0.
        QTest::newRow("stored default") << 55 << false << QSize(640, 360);
        QTest::newRow("small") << 20 << false << QSize(320, 180);
        // With swap set, the size comes out upright, taller than it is wide.
        QTest::newRow("upright") << 40 << true << QSize(360, 640);
        QTest::newRow("large") << 70 << false << QSize(1280, 720);
        QTest::newRow("unknown") << -3 << false << QSize(640, 360);
    }
    void videoProfiles()
    {
        QFETCH(int, profile);
        QFETCH(bool, swap);
        QFETCH(QSize, size);
        QCOMPARE(videoFormatForProfile(profile, swap).size, size);
        // Every row, whatever its size, is expected to run at 30 frames per second.
        QCOMPARE(videoFormatForProfile(profile, swap).framesPerSecond, 30);
    }

    void networkQualityLevels_data()
    {
        QTest::addColumn<double>("loss");
        QTest::addColumn<double>("rtt");
        QTest::addColumn<double>("jitter");
        QTest::addColumn<unsigned>("level");
        // Levels run from 1 for clean upward. Each of loss, round trip and jitter can push the
        // level worse on its own.
        QTest::newRow("clean") << 0.0 << 20.0 << 5.0 << 1u;
        // A loss of exactly 3 percent is expected to give level 3.
        QTest::newRow("loss at a limit") << 3.0 << 20.0 << 5.0 << 3u;
        QTest::newRow("round trip rules") << 0.0 << 450.0 << 5.0 << 4u;
        QTest::newRow("jitter rules") << 0.5 << 20.0 << 45.0 << 3u;
        // Extreme values on every measure stop at level 5, which is the worst expected.
        QTest::newRow("at most very bad") << 50.0 << 2000.0 << 500.0 << 5u;
    }
    void networkQualityLevels()
    {
        QFETCH(double, loss);
        QFETCH(double, rtt);
        QFETCH(double, jitter);
        QFETCH(unsigned, level);
        QCOMPARE(networkQualityLevel(loss, rtt, jitter), level);
    }

    void mediaServerAddress_data()
    {
        QTest::addColumn<QByteArray>("apiBase");
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<QString>("expected");
        // With no setting, the address is taken from the API host. It uses the ws scheme and port
        // 8188, and the API path and scheme are dropped.
        QTest::newRow("from the API host") << QByteArray("https://lessons.example.org/api/") << QByteArray()
                                           << QStringLiteral("ws://lessons.example.org:8188");
        QTest::newRow("set") << QByteArray("http://127.0.0.1:8080/") << QByteArray("ws://127.0.0.2:8188")
                             << QStringLiteral("ws://127.0.0.2:8188");
        // A setting that is not a ws address is ignored, and the address falls back to the API
        // host.
        QTest::newRow("unusable setting")
            << QByteArray("http://10.1.2.3:8080/") << QByteArray("http://x:1/") << QStringLiteral("ws://10.1.2.3:8188");
    }
    void mediaServerAddress()
    {
        QFETCH(QByteArray, apiBase);
        QFETCH(QByteArray, setting);
        QFETCH(QString, expected);
        // Both variables are set before the call, since engineServerUrl reads them from the
        // environment. They are cleared afterwards so the next row starts fresh.
        qputenv("VALDRIN_API_BASE_URL", apiBase);
        qputenv("VALDRIN_ENGINE_SERVER_URL", setting);
        QCOMPARE(Configuration::engineServerUrl(), expected);
        qunsetenv("VALDRIN_API_BASE_URL");
        qunsetenv("VALDRIN_ENGINE_SERVER_URL");
    }
};

// Tests run under a QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(MediaEnginePartsTest)
#include "tst_mediaengineparts.moc"
