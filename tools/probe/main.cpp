// valdrin-probe: a headless participant on the real engine. It joins a lesson (by lesson code through the
// platform server, or by room, key and uid), sends a moving test pattern and a tone, prints every engine
// event as one JSON line, and every interval each remote's frame rate, size, audio level, pitch and longest
// silence.
// Commands on stdin, one a line: "mute 1|0", "video 1|0", "leave", "join", "quit", "share [X Y W H]" (the
// screen, or a rectangle of it, in place of the camera), "share window ID" (an X11 window), "unshare", "audioformat"
// (prints the sent audio's), "lastmile 1|0" (the network test), "microphone NAME" (a sound server's source in
// place of the current microphone), "loss SENT RECEIVED" (the share of packets lost on the way to and from the
// server, 0..1; 1 cuts the media path while the signalling goes on), "counters" (prints what the connections
// counted: packets resent, and per remote received, lost and repaired).

#include "Configuration.h"
#include "DeviceList.h"
#include "EngineThread.h"
#include "GstEngine.h"
#include "PlatformApi.h"
#include "ProbeAnalysis.h"
#include "ReplyEnvelope.h"
#include "ReplyValue.h"
#include "VNRequestModel.h"

#include <QColor>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSocketNotifier>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

// Compact JSON has no line breaks inside, so each event takes exactly one line. Flushing after
// each line lets a reader reading from a pipe see the event at once, not when the buffer fills.
void print(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Exits at once with status 1, without unwinding the stack. Probe::fail stops the engine before
// calling this.
[[noreturn]] void startUpError(const QString &message)
{
    std::fprintf(stderr, "valdrin-probe: %s\n", qPrintable(message));
    std::exit(1);
}

// parseArguments overwrites most of these values with the parser's own option defaults. The
// initial values matter only for size, when the --size text does not split in two, and for the two
// profiles when their options are absent.
struct Arguments
{
    QString server;
    QString apiSecret;
    QString room;
    QString key;
    // 0 means no uid was given; parseArguments treats a room without a uid as incomplete.
    quint64 uid = 0;
    QString api;
    QString code;
    QSize size{640, 360};
    int fps = 30;
    QString pattern = QStringLiteral("ball");
    double toneHz = 440;
    // -1 means no --video-profile. createEngine then passes --size and --fps to the engine itself
    // instead of setting a profile.
    int videoProfile = -1;
    int statsIntervalMs = 1000;
    // 0 means no timer is set: the probe runs until "quit" or a signal.
    int durationSec = 0;
    double dropProbability = 0;
    double receiveDropProbability = 0;
    // -1 leaves the engine's audio profile untouched.
    int audioProfile = -1;
    QString speaker;    // a sound server's sink: received audio is played there (else it goes nowhere)
    QString microphone; // a sound server's source in place of the test tone
    bool noiseSuppression = true;
    bool videoOnly = false; // no audio track at all, as a browser with its microphone off sends
};

Arguments parseArguments(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A headless class participant on the real engine."));
    parser.addHelpOption();
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("media server WebSocket URL"),
                                    QStringLiteral("url"));
    const QCommandLineOption secret(QStringLiteral("api-secret"), QStringLiteral("media server API secret"),
                                    QStringLiteral("secret"));
    const QCommandLineOption room(QStringLiteral("room"), QStringLiteral("room (channel name)"),
                                  QStringLiteral("room"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("room pin (channel key)"),
                                 QStringLiteral("pin"));
    const QCommandLineOption uid(QStringLiteral("uid"), QStringLiteral("participant id"), QStringLiteral("uid"));
    const QCommandLineOption api(QStringLiteral("api"), QStringLiteral("platform API base URL"), QStringLiteral("url"));
    const QCommandLineOption code(QStringLiteral("code"), QStringLiteral("lesson code"), QStringLiteral("code"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("video size WxH"), QStringLiteral("size"),
                                  QStringLiteral("640x360"));
    const QCommandLineOption fps(QStringLiteral("fps"), QStringLiteral("frames per second"), QStringLiteral("fps"),
                                 QStringLiteral("30"));
    const QCommandLineOption pattern(QStringLiteral("pattern"), QStringLiteral("test pattern"), QStringLiteral("name"),
                                     QStringLiteral("ball"));
    const QCommandLineOption tone(QStringLiteral("tone"), QStringLiteral("tone pitch in Hz"), QStringLiteral("hz"),
                                  QStringLiteral("440"));
    const QCommandLineOption profile(QStringLiteral("video-profile"), QStringLiteral("engine video profile"),
                                     QStringLiteral("n"));
    const QCommandLineOption interval(QStringLiteral("stats-interval-ms"), QStringLiteral("stats interval"),
                                      QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption drop(QStringLiteral("drop-probability"),
                                  QStringLiteral("share of sent packets dropped on purpose (0..1)"),
                                  QStringLiteral("p"), QStringLiteral("0"));
    const QCommandLineOption receiveDrop(QStringLiteral("receive-drop-probability"),
                                         QStringLiteral("share of received packets dropped on purpose (0..1)"),
                                         QStringLiteral("p"), QStringLiteral("0"));
    const QCommandLineOption audioProfile(QStringLiteral("audio-profile"), QStringLiteral("engine audio profile"),
                                          QStringLiteral("n"));
    const QCommandLineOption duration(QStringLiteral("duration"), QStringLiteral("seconds before quitting"),
                                      QStringLiteral("sec"));
    const QCommandLineOption speaker(QStringLiteral("speaker"), QStringLiteral("sound server sink to play to"),
                                     QStringLiteral("name"));
    const QCommandLineOption microphone(QStringLiteral("microphone"),
                                        QStringLiteral("sound server source to record from"), QStringLiteral("name"));
    const QCommandLineOption noNoiseSuppression(QStringLiteral("no-noise-suppression"),
                                                QStringLiteral("no noise suppression in any profile"));
    const QCommandLineOption videoOnly(QStringLiteral("video-only"), QStringLiteral("send no audio track"));
    parser.addOptions({server,      secret,       room,     key,        uid,
                       api,         code,         size,     fps,        pattern,
                       tone,        profile,      interval, duration,   drop,
                       receiveDrop, audioProfile, speaker,  microphone, noNoiseSuppression,
                       videoOnly});
    parser.process(app);

    Arguments arguments;
    arguments.server = parser.value(server);
    arguments.apiSecret = parser.value(secret);
    arguments.room = parser.value(room);
    arguments.key = parser.value(key);
    // An absent or non-numeric uid reads as 0, which the byRoom check below treats as missing.
    arguments.uid = parser.value(uid).toULongLong();
    arguments.api = parser.value(api);
    arguments.code = parser.value(code);
    // A value that does not split into exactly two parts at 'x' keeps 640x360. A part that is not
    // a number reads as 0.
    const QStringList dimensions = parser.value(size).split(u'x');
    if (dimensions.size() == 2)
        arguments.size = QSize(dimensions.at(0).toInt(), dimensions.at(1).toInt());
    arguments.fps = parser.value(fps).toInt();
    arguments.pattern = parser.value(pattern);
    arguments.toneHz = parser.value(tone).toDouble();
    if (parser.isSet(profile))
        arguments.videoProfile = parser.value(profile).toInt();
    // The interval is at least 100 ms: a value of 50 becomes 100, and a non-number reads as 0 and
    // also becomes 100.
    arguments.statsIntervalMs = qMax(100, parser.value(interval).toInt());
    arguments.durationSec = parser.value(duration).toInt();
    arguments.dropProbability = parser.value(drop).toDouble();
    arguments.receiveDropProbability = parser.value(receiveDrop).toDouble();
    if (parser.isSet(audioProfile))
        arguments.audioProfile = parser.value(audioProfile).toInt();
    arguments.speaker = parser.value(speaker);
    arguments.microphone = parser.value(microphone);
    arguments.noiseSuppression = !parser.isSet(noNoiseSuppression);
    arguments.videoOnly = parser.isSet(videoOnly);
    // Each drop probability must lie in [0, 1). A start-up value of 1 is refused here, although
    // the "loss" command on stdin accepts 1 later.
    for (const double p : {arguments.dropProbability, arguments.receiveDropProbability}) {
        if (p < 0 || p >= 1)
            startUpError(QStringLiteral("a drop probability must be at least 0 and below 1"));
    }

    if (arguments.server.isEmpty())
        startUpError(QStringLiteral("--server is required"));
    // Exactly one way of joining must be complete: a room with a non-zero uid, or an API URL with
    // a lesson code. Both or neither is refused. --key is not checked, so an empty key passes.
    const bool byRoom = !arguments.room.isEmpty() && arguments.uid != 0;
    const bool byCode = !arguments.api.isEmpty() && !arguments.code.isEmpty();
    if (byRoom == byCode)
        startUpError(QStringLiteral("give either --room, --key and --uid, or --api and --code"));
    // A non-numeric --fps reads as 0 and is refused here.
    if (!arguments.size.isValid() || arguments.fps <= 0)
        startUpError(QStringLiteral("unusable --size or --fps"));
    return arguments;
}

// Owns the engine and turns its delegate callbacks into JSON events. Streaming threads fill
// per-remote windows, and the stats timer prints them on the main thread. Probe also runs the join
// sequence: the engine is created, its devices are chosen once listed, and joinChannelByToken runs
// once no named device is still awaited.
class Probe : public QObject, public RtcEngineDelegate
{
public:
    // The stats timer is only configured here; createEngine starts it. Stdin is watched from
    // construction, but run drops every command until an engine exists.
    explicit Probe(Arguments arguments) : m_arguments(std::move(arguments))
    {
        m_statsTimer.setInterval(m_arguments.statsIntervalMs);
        connect(&m_statsTimer, &QTimer::timeout, this, &Probe::printStats);
        m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_stdin, &QSocketNotifier::activated, this, &Probe::readCommand);
    }

    // The engine goes first: its streaming threads call the hooks that fill the windows below until it has ended.
    ~Probe() override { m_engine.reset(); }

    // The engine's threads end before the process does: one still inside OpenSSL when its exit clean-up runs
    // brings the process down. This exit comes before the application object's end, where a thread the engine
    // left behind is otherwise waited for.
    [[noreturn]] void fail(const QString &message)
    {
        m_engine.reset();
        EngineThread::waitBeforeExit();
        startUpError(message);
    }

    // Without --api, the API secret is passed to createEngine as the app id, and the join follows
    // at once. With --api, signIn first fetches the app id, room and key.
    void start()
    {
        if (m_arguments.api.isEmpty()) {
            createEngine(m_arguments.apiSecret);
            join();
            return;
        }
        signIn();
    }

    // RtcEngineDelegate
    void firstLocalVideoFrameWithSize(RtcEngineKit *, QSize size, int elapsedMs) override
    {
        print({{"event", "firstLocalFrame"},
               {"width", size.width()},
               {"height", size.height()},
               {"elapsedMs", elapsedMs}});
    }
    void firstRemoteVideoDecodedOfUid(RtcEngineKit *, quint64 uid, QSize size, int elapsedMs) override
    {
        // The uid goes out as a double because QJsonValue has no unsigned 64-bit form. Ids above
        // 2^53 lose precision.
        print({{"event", "firstRemoteFrame"},
               {"uid", double(uid)},
               {"width", size.width()},
               {"height", size.height()},
               {"elapsedMs", elapsedMs}});
    }
    void videoSizeChangedOfUid(RtcEngineKit *, quint64 uid, QSize size, int) override
    {
        print(
            {{"event", "videoSizeChanged"}, {"uid", double(uid)}, {"width", size.width()}, {"height", size.height()}});
    }
    void didJoinedOfUid(RtcEngineKit *, quint64 uid, int elapsedMs) override
    {
        // m_remotes decides which uids printStats reports. A remote whose media arrives before its
        // join event already has a window, but it gets no stats line until this event.
        m_remotes.insert(uid, true);
        print({{"event", "didJoined"}, {"uid", double(uid)}, {"elapsedMs", elapsedMs}});
    }
    void didOfflineOfUid(RtcEngineKit *, quint64 uid, int reason) override
    {
        m_remotes.remove(uid);
        {
            // One who comes back is measured afresh: the time away is no silence of theirs.
            std::lock_guard lock(m_windowMutex);
            m_windows.remove(uid);
        }
        print({{"event", "didOffline"}, {"uid", double(uid)}, {"reason", reason}});
    }
    void networkQuality(RtcEngineKit *, quint64 uid, unsigned tx, unsigned rx) override
    {
        print({{"event", "networkQuality"}, {"uid", double(uid)}, {"tx", int(tx)}, {"rx", int(rx)}});
    }
    void lastmileQuality(RtcEngineKit *, unsigned quality) override
    {
        print({{"event", "lastmileQuality"}, {"quality", int(quality)}});
    }
    void connectionDidInterrupted(RtcEngineKit *) override { print({{"event", "interrupted"}}); }
    void connectionDidLost(RtcEngineKit *) override { print({{"event", "connectionLost"}}); }
    void deviceStateChanged(RtcEngineKit *, const QString &deviceId, int type, int state) override
    {
        print({{"event", "deviceStateChanged"}, {"deviceId", deviceId}, {"type", type}, {"state", state}});
        // The event ends the wait only when three things hold: the device is active, it is the one
        // awaited for its type, and setDevice accepts it. A pending join may then go ahead.
        if (state == RtcDeviceStateActive && m_awaitedDevices.value(type) == deviceId &&
            m_engine->setDevice(type, deviceId) == 0) {
            m_awaitedDevices.remove(type);
            joinIfDevicesSet();
        }
    }
    void didOccurError(RtcEngineKit *, int code) override { print({{"event", "error"}, {"code", code}}); }

private:
    // Measures for one stats interval per remote. printStats resets frames, audio and the longest
    // silence. Size and center colour keep the value from the last frame.
    struct RemoteWindow
    {
        int frames = 0;
        QSize size;
        // The colour of the middle pixel of the last frame, or 0 when that frame was null.
        QRgb center = 0;
        AudioWindow audio;
        SilenceGaps silence;
    };

    void createEngine(const QString &appId)
    {
        // The engine's configured options are the base; only the fields below are overridden.
        GstEngine::Options options = GstEngine::configuredOptions();
        options.serverUrl = m_arguments.server;
        options.testDevices = true;
        options.testPattern = m_arguments.pattern;
        options.toneHz = m_arguments.toneHz;
        // With a video profile the profile sets size and rate, so --size and --fps are not passed
        // on.
        if (m_arguments.videoProfile < 0) {
            options.videoSize = m_arguments.size;
            options.framesPerSecond = m_arguments.fps;
        }
        options.playAudio = !m_arguments.speaker.isEmpty();
        // options.loss holds the same object m_loss points to. The "loss" command later writes its
        // new rates into that object.
        m_loss->sent = m_arguments.dropProbability;
        m_loss->received = m_arguments.receiveDropProbability;
        options.loss = m_loss;
        options.noiseSuppression = m_arguments.noiseSuppression;
        options.sendAudio = !m_arguments.videoOnly;
        // Checked before construction, so an engine that cannot run ends start-up with its reason
        // on stderr.
        const QString unavailable = GstEngine::unavailableReason();
        if (!unavailable.isEmpty())
            startUpError(unavailable);
        m_engine = RtcEngineKit::makeOwned<GstEngine>(appId, options);
        m_engine->setDelegate(this);
        // Runs on streaming threads. Both measures of the uid are filled under m_windowMutex, and
        // operator[] creates a window for a uid heard for the first time. Samples are taken as
        // mono at 48000 Hz, the same rate printStats passes to pitchHz.
        m_engine->setRemoteAudioTap([this](quint64 uid, const float *samples, int count) {
            std::lock_guard lock(m_windowMutex);
            m_windows[uid].audio.add(samples, count);
            m_windows[uid].silence.add(double(m_silenceClock.elapsed()), samples, count, 48000);
        });
        m_engine->setRemoteFrameObserver([this](quint64 uid, const QImage &frame) {
            // The pixel is read before the lock is taken, so the lock covers only the updates to
            // the window.
            const QRgb center = frame.isNull() ? 0 : frame.pixel(frame.width() / 2, frame.height() / 2);
            std::lock_guard lock(m_windowMutex);
            RemoteWindow &window = m_windows[uid];
            ++window.frames;
            window.size = frame.size();
            window.center = center;
        });
        m_engine->enableVideo();
        if (m_arguments.videoProfile >= 0)
            m_engine->setVideoProfile(m_arguments.videoProfile, false);
        if (m_arguments.audioProfile >= 0)
            m_engine->setAudioProfile(m_arguments.audioProfile, 2);
        // The devices are listed once the engine has started; a join waits for them (join()).
        whenDevicesListed([this] {
            // The test camera is always chosen. The microphone is the test source unless
            // --microphone names one, and a speaker is set only when --speaker is given.
            m_engine->setDevice(RtcDeviceTypeVideoCapture, QString::fromLatin1(DeviceList::TestCameraId));
            if (m_arguments.microphone.isEmpty())
                m_engine->setDevice(RtcDeviceTypeAudioRecording, QString::fromLatin1(DeviceList::TestMicrophoneId));
            else
                useNamedDevice(RtcDeviceTypeAudioRecording, m_arguments.microphone);
            if (!m_arguments.speaker.isEmpty())
                useNamedDevice(RtcDeviceTypeAudioPlayout, m_arguments.speaker);
        });
        // The stats window and the silence clock count from the engine's creation, as does the
        // --duration timer below.
        m_statsTimer.start();
        m_windowClock.start();
        m_silenceClock.start();
        if (m_arguments.durationSec > 0)
            QTimer::singleShot(m_arguments.durationSec * 1000, qApp, [] { QCoreApplication::exit(0); });
    }

    // Posts to the platform API. A refused or failed request ends the process through fail, so
    // done runs only with the data of a successful reply.
    void request(const QString &path, QJsonObject fields, std::function<void(const QJsonObject &data)> done)
    {
        const QJsonObject common = PlatformApi::buildCommonRequestField();
        // Fields the caller set win; a common field is added only where its key is missing.
        for (auto it = common.begin(); it != common.end(); ++it) {
            if (!fields.contains(it.key()))
                fields.insert(it.key(), it.value());
        }
        VNRequestModel::sharedInstance()->requestWithPath(
            Configuration::apiUrl(path), RequestMethods::Post, fields, [] {},
            [this, path, done](const QByteArray &reply) {
                const ReplyEnvelope envelope = readReplyEnvelope(reply);
                if (envelope.status != ReplyEnvelope::Status::Success)
                    fail(path + QStringLiteral(" was refused: ") + envelope.message);
                done(envelope.data);
            },
            [this, path](const RequestError &error) {
                fail(path + QStringLiteral(" failed: ") + error.localizedDescription);
            });
    }

    // The client's own sign-in by lesson code: configuration, user, meeting.
    void signIn()
    {
        // joinNow reports sinceSignInMs only when this clock is valid, and it is started only on
        // the sign-in path.
        m_signInClock.start();
        request(QStringLiteral("init/getPCConfig"), {}, [this](const QJsonObject &config) {
            const QString appId = config.value(QStringLiteral("rtcAppId")).toString();
            // An empty rtcAppId falls back to --api-secret. The engine is created as soon as the
            // configuration arrives, so the remaining requests run while it starts; join then
            // waits for its device list.
            createEngine(appId.isEmpty() ? m_arguments.apiSecret : appId);
            request(QStringLiteral("User/loginCode"), QJsonObject{{QStringLiteral("code"), m_arguments.code}},
                    [this](const QJsonObject &user) {
                        // The signed-in user's id replaces any --uid.
                        m_arguments.uid = quint64(ReplyValues::toInt64(user.value(QStringLiteral("user_id"))));
                        QJsonObject fields;
                        // token and meeting_id are forwarded only when present and not null.
                        for (const char *key : {"token", "meeting_id"}) {
                            if (user.contains(QLatin1String(key)) && !user.value(QLatin1String(key)).isNull())
                                fields.insert(QLatin1String(key), user.value(QLatin1String(key)));
                        }
                        request(PlatformApi::meetingPath(user.value(QStringLiteral("user_type"))), fields,
                                [this](const QJsonObject &meeting) {
                                    // Room and key come from the meeting reply and replace any
                                    // given on the command line.
                                    m_arguments.room =
                                        ReplyValues::toText(meeting.value(QStringLiteral("channel_name")));
                                    m_arguments.key = ReplyValues::toText(meeting.value(QStringLiteral("channel_key")));
                                    print({{"event", "signedIn"},
                                           {"room", m_arguments.room},
                                           {"uid", double(m_arguments.uid)},
                                           {"elapsedMs", double(m_signInClock.elapsed())}});
                                    join();
                                });
                    });
        });
    }

    // Runs the work now when the engine has listed its devices, else as soon as it has (in call order).
    void whenDevicesListed(std::function<void()> work)
    {
        // When the list is ready, work runs inside this call. Otherwise the single-shot connection
        // drops itself after the first deviceListReady, so work runs at most once either way.
        if (m_engine->isDeviceListReady())
            work();
        else
            connect(m_engine.get(), &RtcEngineKit::deviceListReady, this, std::move(work), Qt::SingleShotConnection);
    }

    void join()
    {
        // Work queued earlier by createEngine runs first, so the devices are chosen before the
        // join is marked as wanted. joinIfDevicesSet then waits for any named device still
        // awaited.
        whenDevicesListed([this] {
            m_joinWanted = true;
            joinIfDevicesSet();
        });
    }

    // A device the sound server has may come after the engine took the list as complete (a sound server slow
    // to answer): it is taken, and the join made, when the engine reports it.
    void useNamedDevice(int type, const QString &deviceId)
    {
        // 0 means the device was taken at once. Otherwise the name is recorded as awaited, and
        // deviceStateChanged may take it later.
        if (m_engine->setDevice(type, deviceId) == 0)
            return;
        m_awaitedDevices.insert(type, deviceId);
        // After 30 s a device still awaited under the same id ends the process. If it was taken
        // meanwhile, or the wait for its type was replaced by another name, the check fails and
        // nothing happens.
        QTimer::singleShot(NamedDeviceWaitMs, this, [this, type, deviceId] {
            if (m_awaitedDevices.value(type) == deviceId)
                fail((type == RtcDeviceTypeAudioPlayout ? QStringLiteral("no speaker ")
                                                        : QStringLiteral("no microphone ")) +
                     deviceId);
        });
    }

    void joinIfDevicesSet()
    {
        // Both a join request and the arrival of every named device lead here; whichever of them
        // comes last makes the join.
        if (!m_joinWanted || !m_awaitedDevices.isEmpty())
            return;
        // Cleared before joining, so a later device event cannot start a second join.
        m_joinWanted = false;
        joinNow();
    }

    void joinNow()
    {
        // The callback prints joinSuccess when the engine reports the join. A non-zero result of
        // the call itself is printed as an error event.
        const int result = m_engine->joinChannelByToken(
            m_arguments.key, m_arguments.room, QString(), m_arguments.uid,
            [this](const QString &channel, quint64 uid, int elapsedMs) {
                QJsonObject event{
                    {"event", "joinSuccess"}, {"channel", channel}, {"uid", double(uid)}, {"elapsedMs", elapsedMs}};
                if (m_signInClock.isValid())
                    event.insert(QStringLiteral("sinceSignInMs"), double(m_signInClock.elapsed()));
                print(event);
            });
        if (result != 0)
            print({{"event", "error"}, {"code", result}});
    }

    void printStats()
    {
        // restart returns the milliseconds since the last print and starts the next window; the
        // floor of 1 ms avoids a division by zero. For example, 45 frames over 1500 ms give 30.0
        // fps.
        const double seconds = qMax<qint64>(1, m_windowClock.restart()) / 1000.0;
        QMap<quint64, RemoteWindow> windows;
        {
            std::lock_guard lock(m_windowMutex);
            // The copy and the reset happen under one lock, so each sample or frame counts either
            // in this print or in the next.
            windows = m_windows;
            for (RemoteWindow &window : m_windows) {
                window.frames = 0;
                window.audio.reset();
                window.silence.resetLongest();
            }
        }
        // Only joined remotes are printed, in uid order. One without a window yet prints zeros:
        // fps 0, size 0x0 because qMax turns the invalid -1 into 0, a level of -100, pitch 0,
        // silence 0 and #000000.
        for (auto it = m_remotes.cbegin(); it != m_remotes.cend(); ++it) {
            const RemoteWindow window = windows.value(it.key());
            print({{"event", "stats"},
                   {"uid", double(it.key())},
                   {"fps", std::round(window.frames / seconds * 10) / 10},
                   {"width", qMax(0, window.size.width())},
                   {"height", qMax(0, window.size.height())},
                   {"audioLevelDb", std::round(window.audio.levelDb() * 10) / 10},
                   {"pitchHz", std::round(window.audio.pitchHz(48000))},
                   {"longestSilenceMs", std::round(window.silence.longestMs(double(m_silenceClock.elapsed())))},
                   {"centerRgb", QColor(window.center).name()}});
        }
    }

    void readCommand()
    {
        char buffer[256];
        // One read of up to 256 bytes per notifier wake-up. A partial line stays in m_input until
        // a later read completes it.
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            m_stdin->setEnabled(false); // end of input: go on until --duration or a signal
            return;
        }
        m_input.append(buffer, count);
        qsizetype end = 0;
        while ((end = m_input.indexOf('\n')) >= 0) {
            // trimmed also removes a trailing '\r', so lines ending in CRLF work.
            const QString line = QString::fromUtf8(m_input.left(end)).trimmed();
            m_input.remove(0, end + 1);
            run(line);
        }
    }

    void run(const QString &line)
    {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        // Blank lines are ignored, and so is every command that arrives before the engine exists.
        if (words.isEmpty() || !m_engine)
            return;
        const QString command = words.first();
        // Any second word other than "1" counts as off, so "mute" alone unmutes.
        const bool on = words.value(1) == QLatin1String("1");
        if (command == QLatin1String("mute"))
            m_engine->muteLocalAudioStream(on);
        else if (command == QLatin1String("video"))
            m_engine->enableLocalVideo(on);
        else if (command == QLatin1String("leave")) {
            // Remotes are forgotten at once, so their stats lines stop. Their windows stay in
            // m_windows.
            m_remotes.clear();
            m_engine->leaveChannel([] { print({{"event", "left"}}); });
        } else if (command == QLatin1String("join"))
            join();
        else if (command == QLatin1String("share")) {
            // Five words give a rectangle, and "window ID" gives an X11 window id. Anything else
            // leaves an empty rectangle and window 0, which captures the whole screen.
            const QRect rect = words.size() == 5
                                   ? QRect(words[1].toInt(), words[2].toInt(), words[3].toInt(), words[4].toInt())
                                   : QRect();
            const quintptr window = words.size() == 3 && words[1] == QLatin1String("window") ? words[2].toULong() : 0;
            m_engine->startScreenCapture(window, 15, 0, rect);
        } else if (command == QLatin1String("lastmile")) {
            if (on)
                m_engine->enableLastmileTest();
            else
                m_engine->disableLastmileTest();
        } else if (command == QLatin1String("microphone")) {
            // -2 is the probe's own code for a microphone that was not accepted, printed in the
            // same form as an engine error.
            if (m_engine->setDevice(RtcDeviceTypeAudioRecording, words.value(1)) != 0)
                print({{"event", "error"}, {"code", -2}});
        } else if (command == QLatin1String("loss") && words.size() == 3) {
            // Values are clamped to [0, 1]: 1.5 becomes 1. A "loss" line without exactly two
            // numbers falls through to the unknown-command message.
            m_loss->sent = qBound(0.0, words[1].toDouble(), 1.0);
            m_loss->received = qBound(0.0, words[2].toDouble(), 1.0);
        } else if (command == QLatin1String("unshare"))
            m_engine->stopScreenCapture();
        else if (command == QLatin1String("audioformat")) {
            // The event key is added to the object the engine hands over, so the format prints as
            // one line.
            m_engine->sentAudioFormat([](QJsonObject format) {
                format.insert(QStringLiteral("event"), QStringLiteral("audioFormat"));
                print(format);
            });
        } else if (command == QLatin1String("counters")) {
            m_engine->mediaCounters([](QJsonObject counters) {
                counters.insert(QStringLiteral("event"), QStringLiteral("mediaCounters"));
                print(counters);
            });
        } else if (command == QLatin1String("quit"))
            QCoreApplication::exit(0);
        else
            std::fprintf(stderr, "valdrin-probe: unknown command %s\n", qPrintable(line));
    }

    Arguments m_arguments;
    // Shared with the engine through options.loss, so rate changes made by the "loss" command
    // reach the object the engine was given.
    std::shared_ptr<InjectedLoss> m_loss = std::make_shared<InjectedLoss>();
    RtcEngineKit::Owned<GstEngine> m_engine;
    QTimer m_statsTimer;
    QElapsedTimer m_windowClock;
    QElapsedTimer m_silenceClock; // read on streaming threads under m_windowMutex
    QElapsedTimer m_signInClock;
    // A child of Probe, so it is destroyed with it.
    QSocketNotifier *m_stdin = nullptr;
    // Bytes read from stdin that no newline has ended yet.
    QByteArray m_input;
    // Only the keys are used: the map serves as an ordered set of uids.
    QMap<quint64, bool> m_remotes; // joined remotes, in uid order
    static constexpr int NamedDeviceWaitMs = 30000;
    QMap<int, QString> m_awaitedDevices; // device type -> the named device not listed yet
    bool m_joinWanted = false;
    std::mutex m_windowMutex;
    // Streaming threads write it, printStats copies and resets it, and didOfflineOfUid removes
    // entries, always under m_windowMutex.
    QMap<quint64, RemoteWindow> m_windows;
};

} // namespace

int main(int argc, char **argv)
{
    // Set before QGuiApplication is built, so the probe needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("valdrin-probe"));
    Arguments arguments = parseArguments(app);
    // The --api URL goes into the environment before Probe sends any request.
    if (!arguments.api.isEmpty())
        qputenv("VALDRIN_API_BASE_URL", arguments.api.toUtf8());
    int code = 0;
    {
        // The inner scope destroys Probe, and with it the engine, before app is destroyed.
        Probe probe(std::move(arguments));
        // start runs once the event loop is running, so engine signals and request replies from
        // the start onward are handled by that loop.
        QTimer::singleShot(0, &probe, [&probe] { probe.start(); });
        code = app.exec();
    }
    return code;
}
