// The real engine without a media server: joins that cannot complete end in an error event and never hang,
// the local preview reaches the local canvas, nothing of a left channel arrives, and the engine stops in time.
// The "servers" here are loopback sockets of the test's own.

#include "DeviceList.h"
#include "GstEngine.h"
#include "GstSupport.h"
#include "PrivatePulse.h"
#include "Publisher.h"
#include "Subscriber.h"
#include "VideoFrameSink.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>
#include <atomic>
#include <gst/gst.h>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// A loopback listener that answers a WebSocket opening in one of a few broken ways.
class BrokenServer : public QObject
{
public:
    enum class Mode
    {
        Refuse,              // nothing listens on the port
        Stall,               // accepts and never answers
        CloseAfterHandshake, // completes the WebSocket handshake, then closes at the first request
    };

    explicit BrokenServer(Mode mode) : m_mode(mode)
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        m_port = m_server.serverPort();
        if (mode == Mode::Refuse) {
            m_server.close();
            return;
        }
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_port); }
    int connections() const { return m_connections; }

private:
    void read(QTcpSocket *socket)
    {
        if (m_mode == Mode::Stall)
            return;
        if (socket->property("open").toBool()) {
            socket->abort(); // the first request after the handshake
            return;
        }
        const QByteArray request = socket->readAll();
        const int at = request.indexOf("Sec-WebSocket-Key:");
        if (at < 0)
            return;
        const QByteArray key = request.mid(at + 18, request.indexOf("\r\n", at) - at - 18).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Protocol: janus-protocol\r\nSec-WebSocket-Accept: " +
                      accept + "\r\n\r\n");
        socket->setProperty("open", true);
    }

    Mode m_mode;
    QTcpServer m_server;
    quint16 m_port = 0;
    int m_connections = 0;
};

struct Recorder : RtcEngineDelegate
{
    QStringList events;
    QStringList devicesCome;
    QList<int> errors;
    QSize localSize;

    void firstLocalVideoFrameWithSize(RtcEngineKit *, QSize size, int) override
    {
        localSize = size;
        events << QStringLiteral("firstLocalFrame");
    }
    void didOccurError(RtcEngineKit *, int code) override
    {
        errors << code;
        events << QStringLiteral("error");
    }
    void connectionDidInterrupted(RtcEngineKit *) override { events << QStringLiteral("interrupted"); }
    void deviceStateChanged(RtcEngineKit *, const QString &id, int, int state) override
    {
        if (state == RtcDeviceStateActive)
            devicesCome << id;
    }
};

RtcEngineKit::Owned<GstEngine> makeEngine(const QString &url)
{
    GstEngine::Options options;
    options.serverUrl = url;
    options.testDevices = true;
    options.videoSize = QSize(160, 90);
    options.framesPerSecond = 15;
    options.playAudio = false;
    return RtcEngineKit::makeOwned<GstEngine>(QStringLiteral("app"), options);
}

// The share of the image's pixels that are clearly not black.
double litShare(const QImage &image)
{
    if (image.isNull())
        return 0;
    qint64 lit = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            lit += qGray(image.pixel(x, y)) > 40;
    }
    return double(lit) / (qint64(image.width()) * image.height());
}

// The threads the engine started (it names them rtc-...) that are still there.
QStringList engineThreads()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QString name = QString::fromUtf8(comm.readAll()).trimmed();
        if (name.startsWith(QStringLiteral("rtc-")))
            names << name;
    }
    return names;
}

} // namespace

class GstEngineTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (const QString missing = GstEngine::unavailableReason(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
    }

    // A source put in place in a running pipeline starts only once it is linked: the pipeline's own state change
    // reaching it first (one that finishes on another thread) would start it unlinked, and it would stop for
    // good with "not-linked" (a microphone that sends nothing for the rest of the class).
    void aSourcePutInPlaceStartsOnlyOnceLinked()
    {
        gst_init(nullptr, nullptr);
        GstElement *pipeline = gst_parse_launch("identity name=in ! fakesink sync=false", nullptr);
        QVERIFY(pipeline);
        QVERIFY(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
        GstBus *bus = gst_element_get_bus(pipeline);
        GstElement *in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
        struct Race
        {
            GstElement *pipeline;
            GstBus *bus;
            bool failed = false;
        } race{pipeline, bus};
        const gulong handler = g_signal_connect(
            pipeline, "element-added", G_CALLBACK(+[](GstBin *, GstElement *, Race *race) {
                gst_element_set_state(race->pipeline, GST_STATE_NULL);
                gst_element_set_state(race->pipeline, GST_STATE_PLAYING);
                if (GstMessage *error = gst_bus_timed_pop_filtered(race->bus, 2 * GST_SECOND, GST_MESSAGE_ERROR)) {
                    race->failed = true;
                    gst_message_unref(error);
                }
            }),
            &race);
        GstElement *source = GstSupport::elementFromDescription(QStringLiteral("audiotestsrc is-live=true"));
        const bool replaced = GstSupport::replaceSource(GST_BIN(pipeline), nullptr, source, in);
        g_signal_handler_disconnect(pipeline, handler);
        GstMessage *later = gst_bus_timed_pop_filtered(bus, 300 * GST_MSECOND, GST_MESSAGE_ERROR);
        const bool failedLater = later != nullptr;
        if (later)
            gst_message_unref(later);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(in);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
        QVERIFY(replaced);
        QVERIFY(!race.failed);
        QVERIFY(!failedLater);
    }

    // A received video stream is handed on as soon as a few of its packets have come in a row, not held for the
    // jitter buffer's whole wait: the wait here is an hour, so a held packet would not come out in the test.
    void receivedVideoStartsWithoutTheJitterBuffersWait()
    {
        gst_init(nullptr, nullptr);
        GstElement *pipeline = gst_parse_launch(
            "appsrc name=in is-live=true format=time do-timestamp=true "
            "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96 ! "
            "rtpjitterbuffer name=buffer ! fakesink name=out sync=false async=false signal-handoffs=true",
            nullptr);
        QVERIFY(pipeline);
        const auto cleanup = qScopeGuard([pipeline] {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        });
        GstElement *buffer = gst_bin_get_by_name(GST_BIN(pipeline), "buffer");
        Subscriber::setUpJitterBuffer(buffer, true);
        g_object_set(buffer, "latency", guint(3600 * 1000), nullptr);
        gst_object_unref(buffer);
        GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        std::atomic_int handedOn = 0;
        g_signal_connect(out, "handoff",
                         G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, std::atomic_int *count) { ++*count; }),
                         &handedOn);
        gst_object_unref(out);
        QVERIFY(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
        // Packets keep coming, a frame's worth each time, as a stream's do.
        GstElement *in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
        for (int packet = 0; handedOn == 0 && packet < 2000; ++packet) {
            // An RTP header (version 2, payload type 96, sequence number, time stamp, SSRC) and a byte of payload.
            QByteArray header(13, '\0');
            header[0] = char(0x80);
            header[1] = char(96);
            qToBigEndian(quint16(1000 + packet), header.data() + 2);
            qToBigEndian(quint32(3000 * packet), header.data() + 4);
            qToBigEndian(quint32(0x12345678), header.data() + 8);
            GstBuffer *rtp = gst_buffer_new_memdup(header.constData(), gsize(header.size()));
            GstFlowReturn flow = GST_FLOW_OK;
            g_signal_emit_by_name(in, "push-buffer", rtp, &flow);
            gst_buffer_unref(rtp);
            QCOMPARE(flow, GST_FLOW_OK);
            QTest::qWait(10);
        }
        gst_object_unref(in);
        QVERIFY(handedOn > 0);
    }

    void joinsThatCannotCompleteAreErrorsAndALaterJoinIsTaken_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("media server down") << int(BrokenServer::Mode::Refuse);
        QTest::newRow("socket closed mid-join") << int(BrokenServer::Mode::CloseAfterHandshake);
    }
    void joinsThatCannotCompleteAreErrorsAndALaterJoinIsTaken()
    {
        QFETCH(int, mode);
        BrokenServer server{BrokenServer::Mode(mode)};
        Recorder recorder;
        auto engine = makeEngine(server.url());
        engine->setDelegate(&recorder);
        bool joined = false;
        const auto join = [&] {
            return engine->joinChannelByToken(QStringLiteral("pin"), QStringLiteral("room"), {}, 7,
                                              [&](const QString &, quint64, int) { joined = true; });
        };
        for (int round = 0; round < 2; ++round) {
            // The second round joins right after the leave, while the first channel may still be stopping.
            QCOMPARE(join(), 0);
            QVERIFY(QTest::qWaitFor([&] { return recorder.errors.size() == round + 1; }, 15000));
            QCOMPARE(recorder.errors.last(), int(RtcErrorConnectionFailed));
            QVERIFY(!joined);
            engine->leaveChannel(nullptr);
        }
    }

    void aSoundServerThatDoesNotAnswerHoldsUpNeitherTheEngineNorItsJoin()
    {
        PrivatePulse pulse;
        QVERIFY(pulse.isReady());
        pulse.pause();
        auto resume = qScopeGuard([&] { pulse.resume(); });
        BrokenServer server{BrokenServer::Mode::Stall};
        Recorder recorder;
        auto engine = makeEngine(server.url());
        engine->setDelegate(&recorder);
        QVERIFY(!engine->isDeviceListReady()); // made without waiting for the sound server
        QCOMPARE(engine->joinChannelByToken(QStringLiteral("pin"), QStringLiteral("room"), {}, 7, {}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(server.connections() > 0, 15000);
        // The list is given up on for the moment; the test devices are there, the sound server's come later.
        QSignalSpy ready(engine.get(), &RtcEngineKit::deviceListReady);
        QVERIFY(ready.wait(15000));
        const auto speakerListed = [&] {
            const QList<RtcDeviceInfo> speakers = engine->enumerateDevices(RtcDeviceTypeAudioPlayout);
            return std::any_of(speakers.cbegin(), speakers.cend(),
                               [](const RtcDeviceInfo &d) { return d.deviceId == QLatin1String("spk_a"); });
        };
        QCOMPARE(engine->enumerateDevices(RtcDeviceTypeAudioRecording).first().deviceId,
                 QLatin1String(DeviceList::TestMicrophoneId));
        QVERIFY(!speakerListed());
        pulse.resume();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.devicesCome.contains(QStringLiteral("spk_a")), 15000);
        QVERIFY(speakerListed());
        QCOMPARE(engine->setDevice(RtcDeviceTypeAudioPlayout, QStringLiteral("spk_a")), 0);
        engine->leaveChannel(nullptr);
        engine.reset();
    }

    void framesAreMadeAtTheSizeTheyAreShownAndNotAtAllWhenUnseen()
    {
        // Written on the streaming thread: owned by the callbacks, not by this function's frame.
        struct Seen
        {
            std::mutex mutex;
            std::optional<QSize> wanted; // nobody shows the frames at first
            int asked = 0;
            QList<QSize> delivered;
            QSize first;
        };
        const auto seen = std::make_shared<Seen>();
        VideoFrameSink::Callbacks callbacks;
        callbacks.frame = [seen](const QImage &frame) {
            std::lock_guard lock(seen->mutex);
            seen->delivered.append(frame.size());
        };
        callbacks.firstFrame = [seen](QSize size) {
            std::lock_guard lock(seen->mutex);
            seen->first = size;
        };
        callbacks.wantedSize = [seen](QSize) {
            std::lock_guard lock(seen->mutex);
            ++seen->asked;
            return seen->wanted;
        };
        VideoFrameSink sink(callbacks);
        GstElement *pipeline =
            gst_parse_launch(("videotestsrc is-live=true ! video/x-raw,width=160,height=90,framerate=30/1 ! " +
                              VideoFrameSink::description(QStringLiteral("out")))
                                 .toUtf8(),
                             nullptr);
        QVERIFY(pipeline);
        auto stop = qScopeGuard([&] {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        });
        GstElement *appsink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        QVERIFY(sink.attach(appsink));
        gst_object_unref(appsink);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        const auto locked = [&](auto read) {
            std::lock_guard lock(seen->mutex);
            return read();
        };

        // Unseen: the input is followed (its first frame is reported), but no frame is made.
        QTRY_VERIFY_WITH_TIMEOUT(locked([&] { return seen->asked >= 10; }), 10000);
        QCOMPARE(locked([&] { return seen->first; }), QSize(160, 90));
        QVERIFY(locked([&] { return seen->delivered.isEmpty(); }));
        // Shown: frames come at the size shown, larger or smaller than the input, and follow its changes.
        for (const QSize size : {QSize(320, 180), QSize(64, 36)}) {
            locked([&] {
                seen->wanted = size;
                return 0;
            });
            QTRY_VERIFY_WITH_TIMEOUT(
                locked([&] { return !seen->delivered.isEmpty() && seen->delivered.last() == size; }), 10000);
        }
        locked([&] {
            seen->wanted = QSize(); // the input's own size
            return 0;
        });
        QTRY_VERIFY_WITH_TIMEOUT(locked([&] { return seen->delivered.last() == QSize(160, 90); }), 10000);
    }

    void deliveredSizes_data()
    {
        QTest::addColumn<QSize>("wanted");   // none: nothing wanted
        QTest::addColumn<QSize>("expected"); // none: no frame
        const QSize none(-7, -7);
        QTest::newRow("unseen") << none << none;
        QTest::newRow("the input's own size") << QSize() << QSize(640, 360);
        QTest::newRow("a tile's size") << QSize(320, 180) << QSize(320, 180);
        QTest::newRow("odd sides made even") << QSize(177, 101) << QSize(176, 100);
        QTest::newRow("a sliver") << QSize(1, 3) << QSize(2, 2);
        QTest::newRow("at most the largest frame") << QSize(9000, 5000) << QSize(4096, 4096);
    }
    void deliveredSizes()
    {
        QFETCH(QSize, wanted);
        QFETCH(QSize, expected);
        const QSize none(-7, -7);
        const auto delivered = VideoFrameSink::deliveredSize(
            QSize(640, 360), wanted == none ? std::nullopt : std::optional<QSize>(wanted));
        QCOMPARE(delivered.value_or(none), expected);
        QVERIFY(!VideoFrameSink::deliveredSize(QSize(), QSize(320, 180))); // no input size known yet
    }

    // The sent video never goes above the configured rate, and a slower camera is sent at its own rate: neither
    // refused nor made up to the configured rate with repeated frames. Two seconds of each source, as fast as
    // they can be made (timestamps, not the clock, decide which frames go).
    void sentVideoKeepsTheSourcesRateUpToTheConfiguredOne_data()
    {
        QTest::addColumn<int>("sourceFps");
        QTest::newRow("slower camera") << 15;
        QTest::newRow("at the configured rate") << 30;
        QTest::newRow("faster camera") << 60;
    }
    void sentVideoKeepsTheSourcesRateUpToTheConfiguredOne()
    {
        QFETCH(int, sourceFps);
        constexpr int configuredFps = 30;
        constexpr int seconds = 2;
        const int sentFps = std::min(sourceFps, configuredFps);
        gst_init(nullptr, nullptr);
        const QString description =
            QStringLiteral("videotestsrc num-buffers=%1 ! video/x-raw,framerate=%2/1,width=320,height=180 ! %3 ! "
                           "fakesink name=out sync=false signal-handoffs=true")
                .arg(sourceFps * seconds)
                .arg(sourceFps)
                .arg(Publisher::videoShaping(QSize(160, 90), configuredFps));
        GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
        QVERIFY(pipeline);
        const auto cleanup = qScopeGuard([pipeline] {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        });
        GstElement *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        std::atomic_int sent = 0;
        g_signal_connect(out, "handoff",
                         G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, std::atomic_int *count) { ++*count; }),
                         &sent);
        QVERIFY(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE);
        GstBus *bus = gst_element_get_bus(pipeline);
        GstMessage *end =
            gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        const bool ended = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
        if (end)
            gst_message_unref(end);
        int negotiatedNumerator = 0;
        int negotiatedDenominator = 0;
        GstPad *pad = gst_element_get_static_pad(out, "sink");
        if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
            gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &negotiatedNumerator,
                                       &negotiatedDenominator);
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
        gst_object_unref(out);
        GstElement *rate = gst_bin_get_by_name(GST_BIN(pipeline), "videorate");
        guint64 repeated = 0;
        g_object_get(rate, "duplicate", &repeated, nullptr);
        gst_object_unref(rate);

        QVERIFY2(ended, "the video did not flow to its end");
        QCOMPARE(negotiatedNumerator, sentFps);
        QCOMPARE(negotiatedDenominator, 1);
        QCOMPARE(repeated, guint64(0));
        QVERIFY2(std::abs(sent - sentFps * seconds) <= 1, qPrintable(QString::number(sent)));
    }

    void localPreviewReachesTheLocalCanvasAndStopsWithTheChannel()
    {
        BrokenServer server{BrokenServer::Mode::Stall}; // the channel stays in its join while the camera runs
        Recorder recorder;
        auto engine = makeEngine(server.url());
        engine->setDelegate(&recorder);
        QWidget view;
        view.resize(320, 180);
        view.show();
        RtcVideoCanvas canvas;
        canvas.view = &view;
        engine->setupLocalVideo(&canvas);
        QCOMPARE(engine->joinChannelByToken(QStringLiteral("pin"), QStringLiteral("room"), {}, 7, {}), 0);

        QVERIFY(QTest::qWaitFor([&] { return recorder.events.contains(QStringLiteral("firstLocalFrame")); }, 10000));
        QCOMPARE(recorder.localSize, QSize(160, 90));
        // The test camera's picture is drawn in the local canvas, and it is plainly not a dark, dead tile.
        const auto renderer = [&] { return view.findChild<QWidget *>(QStringLiteral("rtcVideoRenderer")); };
        QVERIFY(renderer());
        QVERIFY2(QTest::qWaitFor([&] { return litShare(renderer()->grab().toImage()) > 0.5; }, 10000),
                 "the local canvas shows no picture");

        // Nothing of the channel arrives once the leave has returned, not even what was on its way.
        engine->leaveChannel(nullptr);
        const QStringList before = recorder.events;
        QTest::qWait(300);
        QCOMPARE(recorder.events, before);

        // At the application's end, with a class running, the engine stops within 2 s, with every thread it
        // started; events it queued die with it.
        QCOMPARE(engine->joinChannelByToken(QStringLiteral("pin"), QStringLiteral("room"), {}, 7, {}), 0);
        QVERIFY(QTest::qWaitFor([&] { return recorder.events.count(QStringLiteral("firstLocalFrame")) == 2; }, 10000));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!engineThreads().isEmpty());
        engine.reset();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // A joined thread's entry leaves /proc a moment after the join returns; one left running never does.
        QVERIFY2(QTest::qWaitFor([] { return engineThreads().isEmpty(); }, 1000),
                 qPrintable(engineThreads().join(QLatin1Char(' '))));
        QTest::qWait(100); // a queued event of the destroyed engine would crash here
    }
};

QTEST_MAIN(GstEngineTest)
#include "tst_gstengine.moc"
