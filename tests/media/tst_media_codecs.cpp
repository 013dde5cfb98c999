// A browser-like participant that sends its video in another codec than ours (H.264 or VP9, in a room that
// allows them) is seen and heard by our client, which never joins again for it. The participant is a
// webrtcbin peer of the test's own that publishes in the room like a browser would; our client is the probe.
#include "EngineThread.h"
#include "GstSupport.h"
#include "JanusProtocol.h"
#include "JanusSession.h"
#include "ProbeProcess.h"
#include "WebRtcConnection.h"

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

namespace {

// One budget serves both waits in the test, the peer's publishing and the probe's media, so a row
// can take up to about a minute before it fails.
constexpr int TimeoutMs = 30000;
constexpr int ToneHz = 660;

// Publishes a test pattern in one video codec and a tone, as a browser in the room would. It makes the room
// first (the lesson rooms allow VP8 only). Its signalling and pipeline live on an engine thread of its own.
class BrowserLikePeer
{
public:
    // video: the chain up to the RTP payloader; encodingName: what it sends.
    BrowserLikePeer(quint64 uid, QString room, QString pin, QString video, QString encodingName)
        : m_uid(uid), m_room(std::move(room)), m_pin(std::move(pin)), m_video(std::move(video)),
          m_encodingName(std::move(encodingName))
    {
        // GStreamer support is initialised before any pipeline is built. begin then runs on the
        // peer's own engine thread, and the test learns its outcome only by polling published()
        // and failure().
        GstSupport::initialise();
        m_thread.invoke([this] { begin(); });
    }
    ~BrowserLikePeer()
    {
        // The session is released before the connection, and on the engine thread where both are
        // used, because the session's callbacks capture this and reach into m_connection. The wait
        // is bounded at 5000 ms.
        m_thread.invokeAndWait(
            [this] {
                m_session.reset();
                m_connection.reset();
            },
            5000);
    }

    // The publish reply sets it on the engine thread while the test thread reads it, hence the
    // atomic.
    bool published() const { return m_published; }
    // It stays empty until some step fails. The mutex is needed because fail runs on the engine
    // thread while the test thread reads the reason.
    QString failure() const
    {
        std::lock_guard lock(m_mutex);
        return m_failure;
    }

private:
    // Every failing step returns through here, so the chain stops at its first failure. A later
    // failure overwrites the earlier reason.
    void fail(const QString &reason)
    {
        std::lock_guard lock(m_mutex);
        m_failure = reason;
    }

    // The chain goes play, open, attach, makeRoom, join, createOffer, publish. Each step starts
    // only from the previous step's success callback, so nothing runs out of order.
    void begin()
    {
        // QString::arg fills the lowest-numbered marker first, so .arg(ToneHz) fills %1 and
        // .arg(m_encodingName) fills %2. Video goes to sink_0 as payload 102 and audio to sink_1
        // as Opus payload 111, each with a fixed SSRC.
        const QString media =
            m_video + QStringLiteral(" ! application/x-rtp,media=video,encoding-name=%2,clock-rate=90000,payload=102,"
                                     "ssrc=(uint)11111 ! webrtc.sink_0 audiotestsrc is-live=true wave=sine freq=%1 "
                                     "volume=0.3 ! audioconvert ! "
                                     "audioresample ! audio/x-raw,rate=48000,channels=1 ! opusenc ! rtpopuspay ! "
                                     "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111,"
                                     "encoding-params=(string)2,ssrc=(uint)22222 ! webrtc.sink_1")
                          .arg(ToneHz)
                          .arg(m_encodingName);
        m_connection = std::make_unique<WebRtcConnection>(m_thread, QStringLiteral("browser"), 50, media);
        if (!m_connection->play())
            return fail(QStringLiteral("the pipeline does not play"));
        // The server URL and API secret come from the environment. initTestCase checks only that
        // the URL is set.
        m_session = std::make_unique<JanusSession>(m_thread, qEnvironmentVariable("VALDRIN_ENGINE_SERVER_URL"),
                                                   qEnvironmentVariable("VALDRIN_JANUS_API_SECRET"));
        m_session->open(
            [this](bool ok, const QString &reason) {
                if (!ok)
                    return fail(reason);
                m_session->attach(
                    QString::fromLatin1(Janus::VideoRoomPlugin),
                    [this](const Janus::Message &event) {
                        // Only trickle events are used: each remote candidate goes to the
                        // connection under its media line index. Other events are ignored.
                        if (event.kind == QLatin1String("trickle"))
                            m_connection->addRemoteCandidate(
                                event.candidate.value(QStringLiteral("sdpMLineIndex")).toInt(),
                                event.candidate.value(QStringLiteral("candidate")).toString());
                    },
                    [this](quint64 handle, const Janus::Message &reply) {
                        // A zero handle means the attach failed, and the reply's kind becomes the
                        // reason.
                        if (handle == 0)
                            return fail(QStringLiteral("attach: ") + reply.kind);
                        m_handle = handle;
                        makeRoom();
                    });
            },
            [this] { fail(QStringLiteral("the socket closed")); });
    }

    void makeRoom()
    {
        // The room is created private and not permanent, with Opus and any of VP8, VP9 and H.264,
        // so the peer's codec is allowed. The admin key comes from the environment.
        const QJsonObject create{{"request", "create"},  {"room", m_room},
                                 {"pin", m_pin},         {"admin_key", qEnvironmentVariable("VALDRIN_JANUS_ADMIN_KEY")},
                                 {"is_private", true},   {"permanent", false},
                                 {"publishers", 6},      {"notify_joining", true},
                                 {"audiocodec", "opus"}, {"videocodec", "vp8,vp9,h264"}};
        m_session->message(m_handle, create, {}, [this](const Janus::Message &reply) {
            // Only a "created" reply leads on to join. Any other reply reports the plugin's error
            // text.
            if (reply.pluginData.value(QStringLiteral("videoroom")).toString() != QLatin1String("created"))
                return fail(QStringLiteral("the room was not made: ") +
                            reply.pluginData.value(QStringLiteral("error")).toString());
            join();
        });
    }

    void join()
    {
        // The callbacks are installed before joining, so candidates gathered after the offer are
        // trickled on the handle already known from attach.
        WebRtcConnection::Callbacks callbacks;
        callbacks.candidate = [this](int mline, const QString &candidate) {
            m_session->trickle(m_handle, mline, candidate);
        };
        callbacks.gatheringDone = [this] { m_session->trickleCompleted(m_handle); };
        callbacks.failed = [this](const QString &reason) { fail(reason); };
        m_connection->setCallbacks(callbacks);
        m_session->message(m_handle, Janus::publisherJoinBody(m_room, m_pin, m_uid), {},
                           [this](const Janus::Message &reply) {
                               // The offer is made only once the room confirms the join as a
                               // publisher.
                               if (Janus::parseRoomEvent(reply.pluginData).kind != Janus::RoomEvent::Kind::Joined)
                                   return fail(QStringLiteral("not joined: ") + reply.kind);
                               m_connection->createOffer([this](const QString &offer) { publish(offer); });
                           });
    }

    void publish(const QString &offer)
    {
        // An empty offer is taken to mean that none could be created.
        if (offer.isEmpty())
            return fail(QStringLiteral("no offer"));
        m_session->message(m_handle, Janus::publishBody(), Janus::jsep(QStringLiteral("offer"), offer),
                           [this](const Janus::Message &reply) {
                               // Three outcomes count as refusal: a reply that is not an answer,
                               // an answer rejecting a media section such as a codec the server
                               // will not take, and an answer the connection does not accept.
                               if (reply.jsepType != QLatin1String("answer") ||
                                   Janus::rejectsMediaSection(reply.jsepSdp) ||
                                   !m_connection->setRemoteAnswer(reply.jsepSdp))
                                   return fail(QStringLiteral("the server refused the media: ") +
                                               reply.pluginData.value(QStringLiteral("error")).toString());
                               m_published = true;
                           });
    }

    // It is declared first so it already exists when the constructor body hands begin to it, and
    // it is destroyed after the other members.
    EngineThread m_thread;
    quint64 m_uid;
    QString m_room;
    QString m_pin;
    QString m_video;
    QString m_encodingName;
    std::unique_ptr<WebRtcConnection> m_connection; // engine thread
    std::unique_ptr<JanusSession> m_session;        // engine thread
    // The value stays zero until attach succeeds, matching the zero check in the attach reply.
    quint64 m_handle = 0;
    std::atomic_bool m_published = false;
    mutable std::mutex m_mutex;
    QString m_failure;
};

// The uid arrives as a JSON double and is cast back; this is exact for uids like 3001.
bool isStatsOf(const QJsonObject &event, quint64 uid)
{
    return event.value("event").toString() == "stats" && quint64(event.value("uid").toDouble()) == uid;
}

} // namespace

class TestMediaCodecs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(ProbeProcess::binaryPath()), qPrintable("no probe at " + ProbeProcess::binaryPath()));
        QVERIFY2(!qEnvironmentVariableIsEmpty("VALDRIN_ENGINE_SERVER_URL"),
                 "run this test through tests/media/run-in-namespace, which starts its media server");
    }

    void anotherVideoCodecIsSeenAndHeard_data()
    {
        QTest::addColumn<QString>("video");
        QTest::addColumn<QString>("encodingName");
        // With config-interval=-1, rtph264pay repeats SPS/PPS with every IDR frame, and gop-size
        // 15 at 15 fps gives one keyframe a second, so a client that subscribes later can start
        // decoding within about a second.
        QTest::newRow("H.264") << "videotestsrc is-live=true pattern=smpte ! "
                                  "video/x-raw,width=320,height=240,framerate=15/1 ! videoconvert ! "
                                  "video/x-raw,format=I420 ! openh264enc bitrate=300000 gop-size=15 ! h264parse ! "
                                  "rtph264pay config-interval=-1"
                               << "H264";
        // keyframe-max-dist=15 at 15 fps likewise gives at most a second between keyframes.
        QTest::newRow("VP9") << "videotestsrc is-live=true pattern=smpte ! "
                                "video/x-raw,width=320,height=240,framerate=15/1 ! videoconvert ! "
                                "vp9enc deadline=1 cpu-used=8 target-bitrate=300000 keyframe-max-dist=15 ! rtpvp9pay"
                             << "VP9";
    }
    void anotherVideoCodecIsSeenAndHeard()
    {
        QFETCH(QString, video);
        QFETCH(QString, encodingName);
        // A random hex room name and pin for each row keep the rows, and repeated runs, from
        // meeting in the same room.
        const QString room = QStringLiteral("codecs-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
        const QString pin = QString::number(QRandomGenerator::global()->generate64(), 16);
        const quint64 browser = 3001;
        const quint64 client = 3002;
        BrowserLikePeer peer(browser, room, pin, video, encodingName);
        // The wait ends on either outcome. Failure is checked separately so that its reason is
        // printed.
        QVERIFY2(QTest::qWaitFor([&] { return peer.published() || !peer.failure().isEmpty(); }, TimeoutMs),
                 "the browser-like peer did not publish in time");
        QVERIFY2(peer.failure().isEmpty(), qPrintable(peer.failure()));

        // The probe starts only after the peer has published, so it joins a room that already
        // holds the publisher.
        ProbeProcess probe(QStringLiteral("client"));
        // 160x90 is the client's own sending size. The 320x240 checked below comes from the peer's
        // stats, selected by uid.
        QVERIFY(probe.start(
            {"--room", room, "--key", pin, "--uid", QString::number(client), "--size", "160x90", "--fps", "15"}));
        const auto seesAndHears = [browser](const QJsonObject &event) {
            // Example: a window passes with fps 12 of the 15 sent, 320x240, pitch 655 Hz (within
            // 19.8 of 660) and level -30 dB. An fps of 5 or less fails it.
            return isStatsOf(event, browser) && event.value("fps").toDouble() > 5 &&
                   event.value("width").toInt() == 320 && event.value("height").toInt() == 240 &&
                   std::abs(event.value("pitchHz").toDouble() - ToneHz) <= ToneHz * 0.03 &&
                   event.value("audioLevelDb").toDouble() > -50.0;
        };
        // On timeout the probe's diagnostics explain what was or was not received.
        QVERIFY2(probe.waitFor(seesAndHears, TimeoutMs), qPrintable(probe.diagnostics()));
        // The remote's video is its own affair: the client never joined again for it.
        for (const ProbeProcess::Event &event : probe.events()) {
            // Every event the probe has emitted is scanned. A single "interrupted" or "error"
            // fails the row and prints that event compactly.
            const QString name = event.object.value("event").toString();
            QVERIFY2(name != "interrupted" && name != "error",
                     qPrintable(QJsonDocument(event.object).toJson(QJsonDocument::Compact)));
        }
        // A failure reported after publishing, for instance through the connection's failed
        // callback, also fails the row.
        QVERIFY(peer.failure().isEmpty());
        probe.quit();
    }
};

QTEST_GUILESS_MAIN(TestMediaCodecs)
#include "tst_media_codecs.moc"
