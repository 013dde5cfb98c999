/*
 * Runs the real-time engine on GStreamer pipelines and a Janus video-room session. The public
 * calls run on the GUI thread: they record settings in m_settings and hand a copy, or the work
 * itself, to the engine thread, where m_engineSettings and the current EngineChannel live. A join
 * takes the path startChannel, openSession, attach, joinRoom, channelJoined, then publish and
 * roomEvent, which receives each remote through subscribe. Each asynchronous callback captures the
 * generation it was made for and goes through live(), so once a leave, another join or end() bumps
 * m_generation, its late replies do nothing. Failures lead to failChannel (an error, or another
 * rejoin), interruptChannel (a rejoin after a lost connection) or subscriptionFailed (a retry of
 * one remote). Channels are torn down by retireChannel or stopChannel, and their sessions finish
 * ending in m_endingSessions.
 */
#include "GstEngine.h"

#include "Configuration.h"
#include "DeviceList.h"
#include "EngineThread.h"
#include "GstSupport.h"
#include "JanusSession.h"
#include "LastmileTest.h"
#include "Logging.h"
#include "MediaFormats.h"
#include "Playback.h"
#include "Publisher.h"
#include "QualityMonitor.h"
#include "Reconnector.h"
#include "RoomRoster.h"
#include "Subscriber.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <QUrl>
#include <gst/gst.h>
#include <map>
#include <pthread.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

// One joined (or joining) channel, on the engine thread.
struct EngineChannel
{
    // The m_generation value of the join that made this channel; live() compares against it so
    // that a callback of an older channel finds nothing.
    quint64 generation = 0;
    QString room;
    QString pin;
    quint64 uid = 0;
    VideoFormat format; // fixed at the join, on the GUI thread; a rejoin sends the same
    std::chrono::steady_clock::time_point started;
    // Called once on the GUI thread by channelJoined, and only for a first join; a rejoin is made
    // with an empty block.
    RtcEngineKit::JoinSuccessBlock joinSuccess;
    // Moved into m_endingSessions by endSession when the channel goes, so the session can finish
    // ending after the channel is gone.
    std::unique_ptr<JanusSession> session;
    std::unique_ptr<Playback> playback; // outlives the connections that feed it and read its probe
    // The video-room handle that the join, leave and publish messages and our sending connection
    // go through; zero until attach answers.
    quint64 publisherHandle = 0;
    bool joinSent = false; // our participant may be in the room
    std::unique_ptr<Publisher> publisher;
    // Keyed by remote uid; an entry exists only while its receiving pipeline plays, and
    // unsubscribe removes it together with its playback input.
    std::map<quint64, std::unique_ptr<Subscriber>> subscribers;
    // Built in startChannel from our uid, the allowlist and the decodable codecs; its apply()
    // turns each room event into joins, offlines, subscribes and unsubscribes.
    RoomRoster roster;
    // Set by channelJoined. Before it, a lost connection fails the join; after it, the channel is
    // interrupted and joined again.
    bool joined = false;
    bool rejoin = false; // made again by the engine after the connection was lost: no join callback, no errors
    // Started by startQualityMonitor after the join, and reset first whenever the channel is torn
    // down, so it stops asking for connections that are about to go.
    std::unique_ptr<QualityMonitor> monitor;
    // Receiving a participant: which attempt is current (replies to older ones are dropped), how many
    // failed in a row, and the retry that waits.
    struct Subscription
    {
        // Set to zero by subscriptionFailed, so every late reply of the failed attempt is dropped
        // by currentSubscriber.
        quint64 attempt = 0;
        // Reset to zero on webrtcup; each failure adds one to it and sets the wait before the
        // retry through resubscribeDelayMs.
        int failures = 0;
        // The pending runLater source of a retry, owned by this record; it is cancelled by a new
        // attempt, by an unsubscribe or by the channel's destructor.
        GSource *retry = nullptr;
    };
    std::map<quint64, Subscription> subscriptions;
    // Attempts are numbered across the channel: a participant that leaves and comes back starts anew, and
    // the replies of its first attempt must not pass for those of the new one.
    quint64 lastSubscriptionAttempt = 0;

    EngineChannel() = default;
    // Not copyable, since it owns sources and pipelines; it is shared only through the
    // std::shared_ptr that retireChannel keeps alive in a posted task.
    EngineChannel(const EngineChannel &) = delete;
    EngineChannel &operator=(const EngineChannel &) = delete;
    ~EngineChannel()
    {
        // Cancels every waiting retry, so none fires for a channel that is gone.
        for (auto &[uid, subscription] : subscriptions)
            cancelSource(subscription.retry);
    }

    // Receivers first, so nothing is fed into the playback after it stopped.
    void stopPipelines()
    {
        for (auto &[uid, subscriber] : subscribers)
            subscriber->stop();
        // Our sending side comes next. The playback goes last, since the microphone is captured
        // inside it and feeds the publisher.
        if (publisher)
            publisher->stop();
        if (playback)
            playback->stop();
    }
};

namespace {
// The engine ends within this, thread included, however its steps share it: a machine under load may take
// long for one step and little for the next.
constexpr int ShutdownBudgetMs = 2000;
// Past this the devices are taken as listed: a join waits no longer for a sound server that does not answer.
constexpr int DeviceListReadyTimeoutMs = 2000;
// How long end() waits for the ending sessions to report gone; it is also the time-out of each
// check end() posts, and the loop checks only while more than this is left of the budget.
constexpr int SessionsEndWaitMs = 400;

// The wait before receiving a participant again after the attempt number `failures` failed: a remote that
// fails each time is tried again now and then, never in a tight loop.
int resubscribeDelayMs(int failures)
{
    constexpr int FirstMs = 500;
    constexpr int LongestMs = 8000;
    int delay = FirstMs;
    // Doubling from 500 ms, capped at 8000: 1 failure gives 500, 2 give 1000, 3 give 2000, 4 give
    // 4000, and 5 or more give 8000; 0 or fewer also give 500.
    for (int i = 1; i < failures && delay < LongestMs; ++i)
        delay *= 2;
    return std::min(delay, LongestMs);
}

// Maps the API's 0–400 volume to a gain, clamping anything outside: 100 gives 1.0, 50 gives 0.5,
// 400 gives 4.0, -5 gives 0 and 1000 gives 4.0.
double volumeFactor(int volume)
{
    return qBound(0, volume, 400) / 100.0;
}

// Copies the test-device options into the form the device list takes.
DeviceList::TestSources testSources(const GstEngine::Options &options)
{
    DeviceList::TestSources test;
    test.listed = options.testDevices;
    test.pattern = options.testPattern;
    test.toneHz = options.toneHz;
    return test;
}
} // namespace

// Reads the server URL from the configuration and turns test devices on only when
// VALDRIN_TEST_DEVICES is exactly "1"; every other option keeps its default.
GstEngine::Options GstEngine::configuredOptions()
{
    Options options;
    options.serverUrl = Configuration::engineServerUrl();
    options.testDevices = qgetenv("VALDRIN_TEST_DEVICES") == "1";
    return options;
}

// Empty when every needed GStreamer element is found; otherwise a user-facing sentence naming the
// missing elements, joined by commas. The engine thread stores it in m_unavailable, and each later
// join then fails at once.
QString GstEngine::unavailableReason()
{
    const QStringList missing = GstSupport::missingElements();
    if (missing.isEmpty())
        return {};
    return QStringLiteral("The media components %1 are not installed, so the class cannot send or receive "
                          "audio and video.")
        .arg(missing.join(QStringLiteral(", ")));
}

GstEngine::GstEngine(const QString &appId, Options options, QObject *parent)
    : RtcEngineKit(appId, parent), m_options(std::move(options)), m_thread(std::make_unique<EngineThread>()),
      m_devices(std::make_unique<DeviceList>(testSources(m_options), [this](const QString &id, int type, int state) {
          // Device state changes from the device list are handed to the delegate through
          // postToDelegate.
          postToDelegate([this, id, type, state](RtcEngineDelegate *delegate) {
              delegate->deviceStateChanged(this, id, type, state);
          });
      }))
{
    // The list is not ready yet. setDeviceListReady(true) comes back through the queued call once
    // m_devices->start reports ready or its time-out has passed.
    setDeviceListReady(false);
    // The DTLS certificate takes a moment to make; made once now, it is ready before the first join.
    m_warmUp = std::thread([] {
        pthread_setname_np(pthread_self(), "rtc-dtls");
        if (!GstSupport::initialise())
            return;
        // If GStreamer cannot start, the warm-up does nothing; the decoder made here is sunk and
        // released at once, and only its making matters.
        if (GstElement *decoder = gst_element_factory_make("dtlssrtpdec", nullptr))
            gst_object_unref(gst_object_ref_sink(decoder));
    });
    // GStreamer's start (a scan of every plug-in at the first launch) and the device monitor's wait for the
    // sound server happen off the GUI thread; calls made meanwhile queue up behind them.
    m_thread->invoke([this] {
        // This is the first work the engine thread runs, so every later invoke, a join among them,
        // sees m_unavailable and m_reconnector already set.
        m_unavailable = unavailableReason();
        if (!m_unavailable.isEmpty())
            qCWarning(lcRtc).noquote() << "The real-time engine cannot run:" << m_unavailable;
        // The first callback is called while the reconnection attempts go on. Its event is tagged
        // with m_outageGeneration, set by rejoinLater, so it is dropped once a leave or another
        // join has changed m_generation.
        m_reconnector = std::make_unique<Reconnector>(
            *m_thread,
            [this] {
                // Still trying: the user is told, the attempts go on.
                qCWarning(lcRtc) << "The connection to the media server has not come back yet";
                postChannelEvent(m_outageGeneration,
                                 [this](RtcEngineDelegate *delegate) { delegate->connectionDidLost(this); });
            },
            m_options.connectionLostAfterMs);
        // The ready callback is queued onto this object's GUI-thread event loop.
        m_devices->start(*m_thread, DeviceListReadyTimeoutMs, [this] {
            QMetaObject::invokeMethod(
                this, [this] { setDeviceListReady(true); }, Qt::QueuedConnection);
        });
    });
    // The URL is logged without its user info, so credentials in it stay out of the log.
    qCInfo(lcRtc).noquote() << "Real-time engine: media server"
                            << QUrl(m_options.serverUrl).toDisplayString(QUrl::RemoveUserInfo);
}

GstEngine::~GstEngine()
{
    // Ends the engine if the owner has not.
    end();
}

bool GstEngine::end()
{
    // A second call, such as the destructor after an explicit end(), does not run the shutdown
    // again and returns the first result.
    if (m_ended)
        return *m_ended;
    // Bumping both generations first drops every channel and lastmile event still on its way,
    // since postChannelEvent and the lastmile callback compare against them at delivery.
    ++m_generation;
    ++m_lastmileGeneration;
    m_renderers.clear();
    {
        // The owner's hooks are not called once the engine has ended, even by a thread it leaves behind.
        std::lock_guard lock(m_hookMutex);
        // Cleared under the mutex, so the streaming threads' hook calls in subscribe either finish
        // first or find the hooks empty.
        m_audioTap = {};
        m_frameObserver = {};
    }
    QElapsedTimer ending;
    ending.start();
    // Milliseconds left of the 2000 ms budget, never negative: after 1500 ms it is 500, after 2300
    // ms it is 0, so each later wait takes only what is left.
    const auto budgetLeftMs = [&ending] { return int(std::max<qint64>(0, ShutdownBudgetMs - ending.elapsed())); };
    // First step on the engine thread: the interrupted reports and the reconnection stop, and the
    // channel starts ending its session. The result is false when the thread did not run this
    // within the budget.
    bool stopped = m_thread->invokeAndWait(
        [this] {
            cancelSource(m_interruptedReports);
            m_reconnector.reset();
            stopChannel();
        },
        budgetLeftMs());
    // Our participant leaves the room before the socket goes, which a server that answers takes moments for;
    // one that does not answer holds the end no longer than this.
    QElapsedTimer waited;
    waited.start();
    // Shared, because a check that timed out still runs later on the engine thread and writes to
    // it.
    const auto sessionsEnded = std::make_shared<std::atomic_bool>(false);
    // Loops only while the thread answers, sessions are still ending, less than 400 ms have gone
    // by and more than 400 ms of the budget remain; with 300 ms left it does not loop at all.
    while (stopped && !*sessionsEnded && waited.elapsed() < SessionsEndWaitMs && budgetLeftMs() > SessionsEndWaitMs) {
        m_thread->invokeAndWait([this, sessionsEnded] { *sessionsEnded = m_endingSessions.empty(); },
                                SessionsEndWaitMs);
        if (!*sessionsEnded)
            QThread::msleep(10);
    }
    // Drops whatever is still ending, along with its waiters, and stops the lastmile test and the
    // device monitor; it has to run on the engine thread, which owns all of these.
    const auto closeTheRest = [this] {
        m_endingSessions.clear(); // closed at once
        m_afterSessionsEnded.clear();
        m_lastmile.reset();
        m_devices->stop();
    };
    // When the first step finished in time this is waited for too; otherwise it is only queued
    // behind the late work.
    if (stopped)
        stopped = m_thread->invokeAndWait(closeTheRest, budgetLeftMs());
    else
        m_thread->invoke(closeTheRest); // a thread that is late still stops everything before it ends
    if (!stopped)
        qCWarning(lcRtc) << "The engine thread did not stop in time";
    // Whatever is left of the budget goes to the thread's stop. A thread that is still in its work
    // is left behind, and end() then returns false.
    const bool threadEnded = m_thread->stop(budgetLeftMs());
    // The warm-up thread is joined with no time-out, so this waits as long as its GStreamer start
    // takes.
    if (m_warmUp.joinable())
        m_warmUp.join();
    // Stored so that a later call returns this result without stopping anything again.
    m_ended = threadEnded;
    return threadEnded;
}

void GstEngine::setRemoteAudioTap(AudioTap tap)
{
    // Taken under m_hookMutex, which the receiving pipelines' callbacks in subscribe also hold
    // while calling the tap.
    std::lock_guard lock(m_hookMutex);
    m_audioTap = std::move(tap);
}

void GstEngine::setRemoteFrameObserver(FrameObserver observer)
{
    std::lock_guard lock(m_hookMutex);
    m_frameObserver = std::move(observer);
}

void GstEngine::postChannelEvent(quint64 generation, std::function<void(RtcEngineDelegate *)> deliver)
{
    // The generation check is handed to postToDelegate along with the event, so the event is
    // delivered only if m_generation still equals the channel's generation.
    postToDelegate(std::move(deliver), [this, generation] { return generation == m_generation; });
}

void GstEngine::updateEngineSettings()
{
    // Sends a full copy of m_settings. The engine thread replaces m_engineSettings with it and, in
    // a channel, applies mute, video, recording volume and playback volume together, so the
    // settings arrive in the order the calls were made.
    m_thread->invoke([this, settings = m_settings] {
        m_engineSettings = settings;
        if (!m_channel)
            return;
        if (Publisher *publisher = m_channel->publisher.get()) {
            publisher->setAudioMuted(settings.audioMuted);
            publisher->setVideoEnabled(settings.localVideoEnabled);
            publisher->setRecordingVolume(settings.recordingVolume);
        }
        for (auto &[uid, subscriber] : m_channel->subscribers)
            subscriber->setVolume(settings.playbackVolume);
    });
}

int GstEngine::enableVideo()
{
    return 0; // video is always on; enableLocalVideo stops sending it
}

int GstEngine::setVideoProfile(int profile, bool swapWidthAndHeight)
{
    // Only stored: joinChannelByToken derives the next join's format from it, and a running
    // channel keeps its own format.
    m_videoProfile = profile;
    m_swapWidthAndHeight = swapWidthAndHeight;
    return 0;
}

int GstEngine::adjustPlaybackSignalVolume(int volume)
{
    // Scaled by volumeFactor and applied to every subscriber on the engine thread; a volume of 50
    // gives each one a factor of 0.5.
    m_settings.playbackVolume = volumeFactor(volume);
    updateEngineSettings();
    return 0;
}

int GstEngine::adjustRecordingSignalVolume(int volume)
{
    m_settings.recordingVolume = volumeFactor(volume);
    updateEngineSettings();
    return 0;
}

// The second parameter is ignored.
int GstEngine::setAudioProfile(int profile, int)
{
    // Taken by the next join: the encoder's channel count is part of what was negotiated.
    m_settings.audioProfile = profile;
    return 0;
}

int GstEngine::setupLocalVideo(const RtcVideoCanvas *canvas)
{
    // Only the canvas's view is taken over; a null canvas sets up a default canvas with no view.
    RtcVideoCanvas local;
    if (canvas)
        local.view = canvas->view;
    if (const auto renderer = m_renderers.setup(local))
        renderer->setMirrored(m_mirrorMode == RtcVideoMirrorModeEnabled);
    return 0;
}

int GstEngine::setupRemoteVideo(const RtcVideoCanvas &canvas)
{
    m_renderers.setup(canvas);
    return 0;
}

int GstEngine::setLocalVideoMirrorMode(unsigned mode)
{
    // Stored, and applied now to the local renderer (uid 0) if one is set up.
    m_mirrorMode = mode;
    if (const auto renderer = m_renderers.renderer(0))
        renderer->setMirrored(mode == RtcVideoMirrorModeEnabled);
    return 0;
}

int GstEngine::enableLocalVideo(bool enabled)
{
    m_settings.localVideoEnabled = enabled;
    // m_localVideoShown stops the preview frames on their way to the renderer at once, while the
    // publisher stops sending only when the posted settings run.
    m_localVideoShown = enabled;
    if (!enabled) {
        if (const auto renderer = m_renderers.renderer(0))
            renderer->clear();
    }
    updateEngineSettings();
    return 0;
}

int GstEngine::muteLocalAudioStream(bool mute)
{
    m_settings.audioMuted = mute;
    updateEngineSettings();
    return 0;
}

int GstEngine::joinChannelByToken(const QString &token, const QString &channelId, const QString &, quint64 uid,
                                  JoinSuccessBlock joinSuccess)
{
    // Returns -1 for a second join and -2 for an empty channel or a zero uid; otherwise it returns
    // 0 at once, and the outcome reaches the delegate or the join block later. The third parameter
    // is ignored.
    if (m_inChannel) {
        qCWarning(lcRtc) << "A join while already in a channel is refused";
        return -1;
    }
    if (channelId.isEmpty() || uid == 0)
        return -2;
    m_inChannel = true;
    // This generation tags every callback of the new channel; m_framesGeneration lets the frame
    // callbacks drop frames of an older channel.
    const quint64 generation = ++m_generation;
    m_framesGeneration = generation;
    // The video format goes along with the call: the profile is a GUI-thread setting.
    VideoFormat format = videoFormatForProfile(m_videoProfile, m_swapWidthAndHeight);
    // Options override the profile: a valid videoSize of 640x360 replaces the profile's size, and
    // the profile's other values stay.
    if (m_options.videoSize.isValid())
        format.size = m_options.videoSize;
    if (m_options.framesPerSecond > 0)
        format.framesPerSecond = m_options.framesPerSecond;
    m_thread->invoke(
        [this, generation, token, channelId, uid, joinSuccess = std::move(joinSuccess), settings = m_settings, format] {
            m_engineSettings = settings;
            // A join ends any reconnection attempts left from an earlier channel.
            m_reconnector->cancel();
            if (!m_unavailable.isEmpty()) {
                postChannelEvent(generation, [this](RtcEngineDelegate *delegate) {
                    delegate->didOccurError(this, RtcErrorJoinFailed);
                });
                return;
            }
            // startChannel first stops whatever channel is current.
            startChannel(generation, channelId, token, uid, format, joinSuccess);
        });
    return 0;
}

int GstEngine::leaveChannel(std::function<void()> leaveChannelBlock)
{
    // From here on nothing of the old channel reaches the delegate.
    m_framesGeneration = ++m_generation;
    // Cleared at once, so a new join is accepted before the engine thread has stopped the old
    // channel; that join's work is queued after this stop and runs after it.
    m_inChannel = false;
    for (const quint64 uid : m_renderers.uids()) {
        if (const auto renderer = m_renderers.renderer(uid))
            renderer->clear();
    }
    // The leave block is queued back to the GUI thread only after stopChannel has run on the
    // engine thread.
    m_thread->invoke([this, leaveChannelBlock = std::move(leaveChannelBlock)] {
        m_reconnector->cancel();
        stopChannel();
        if (leaveChannelBlock)
            QMetaObject::invokeMethod(this, leaveChannelBlock, Qt::QueuedConnection);
    });
    return 0;
}

int GstEngine::enableLastmileTest()
{
    // A new generation drops the quality reports of any earlier test; the new test replaces the
    // one running.
    const quint64 generation = ++m_lastmileGeneration;
    m_thread->invoke([this, generation] {
        // Test media, so the camera and microphone stay free and the result does not depend on them.
        Publisher::Media media;
        media.video = VideoFormat{QSize(320, 180), 15, 250};
        media.audio = audioFormatForProfile(m_engineSettings.audioProfile);
        // A tone of our own and nothing played: there is no voice to process.
        media.audio.echoCancellation = media.audio.noiseSuppression = media.audio.gainControl =
            media.audio.highPassFilter = false;
        media.loss = m_options.loss;
        m_lastmile.reset(); // one test at a time
        m_lastmile = std::make_unique<LastmileTest>(
            *m_thread, m_options.serverUrl, appId(), media,
            GstSupport::elementFromDescription(QStringLiteral("videotestsrc is-live=true pattern=ball")),
            GstSupport::elementFromDescription(
                QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 samplesperbuffer=480")),
            [this, generation](unsigned quality) {
                postToDelegate(
                    [this, quality](RtcEngineDelegate *delegate) { delegate->lastmileQuality(this, quality); },
                    [this, generation] { return generation == m_lastmileGeneration; });
            });
    });
    return 0;
}

int GstEngine::disableLastmileTest()
{
    // Quality reports already on their way are dropped because of the bumped generation.
    ++m_lastmileGeneration;
    m_thread->invoke([this] { m_lastmile.reset(); });
    return 0;
}

QList<RtcDeviceInfo> GstEngine::enumerateDevices(int type)
{
    return m_devices->devices(type);
}

int GstEngine::setDevice(int type, const QString &deviceId)
{
    // An id the list does not hold is refused with -2; otherwise it is stored for the next join
    // and, in a channel, applied on the engine thread.
    if (!m_devices->contains(type, deviceId)) {
        qCWarning(lcRtc) << "No device" << deviceId << "of type" << type;
        return -2;
    }
    m_settings.devices.insert(type, deviceId);
    m_thread->invoke([this, type, deviceId] {
        m_engineSettings.devices.insert(type, deviceId);
        if (!m_channel)
            return;
        // In place: the same tracks go on with another source, so nothing is negotiated again.
        const QString description = m_devices->elementDescription(type, deviceId);
        // speakerDescription reads m_engineSettings, updated just above, so it uses the new id.
        if (type == RtcDeviceTypeAudioPlayout) {
            m_channel->playback->replaceSpeaker(speakerDescription());
        } else if (type == RtcDeviceTypeVideoCapture && m_engineSettings.screen) {
            return; // the camera comes back when the sharing stops
        } else if (type == RtcDeviceTypeAudioRecording) {
            // The microphone is captured in the playback, where its echo is cancelled; when the
            // replacement fails, the old microphone stays.
            if (!m_channel->playback->replaceMicrophone(description))
                qCWarning(lcRtc).noquote() << "The microphone" << deviceId << "cannot record; the current one stays";
        } else if (Publisher *publisher = m_channel->publisher.get()) {
            if (type == RtcDeviceTypeVideoCapture)
                publisher->replaceVideoSource(GstSupport::elementFromDescription(description));
        }
    });
    return 0;
}

int GstEngine::startScreenCapture(quintptr windowId, int captureFreq, int bitRate, QRect rect)
{
    // When the platform cannot capture, the call is refused with -1 and a screen-capture error
    // goes to the delegate.
    const QString unavailable = screenCaptureUnavailableReason();
    if (!unavailable.isEmpty()) {
        qCWarning(lcRtc).noquote() << "The screen cannot be shared:" << unavailable;
        postToDelegate(
            [this](RtcEngineDelegate *delegate) { delegate->didOccurError(this, RtcErrorScreenCaptureFailed); });
        return -1;
    }
    // Kept in m_settings too, so a later join starts with the share through startChannel's
    // applyVideoSource.
    m_settings.screen = ScreenShare::fromCall(windowId, captureFreq, bitRate, rect);
    m_thread->invoke([this, screen = m_settings.screen] {
        m_engineSettings.screen = screen;
        applyVideoSource();
    });
    return 0;
}

int GstEngine::stopScreenCapture()
{
    // Nothing to do when not sharing; the result is 0 either way.
    if (!m_settings.screen)
        return 0;
    m_settings.screen.reset();
    m_thread->invoke([this] {
        m_engineSettings.screen.reset();
        applyVideoSource();
    });
    return 0;
}

int GstEngine::setSubscribeAllowlist(const QList<quint64> &uids)
{
    // Read only by the next join: the join copies it to the engine thread, and startChannel builds
    // the roster from it, so a running channel keeps the allowlist it started with.
    m_settings.subscribeAllowlist = QSet<quint64>(uids.cbegin(), uids.cend());
    return 0;
}

void GstEngine::sentAudioFormat(std::function<void(const QJsonObject &)> done)
{
    // On the engine thread, takes the publisher's audio format and adds the playback's
    // voice-processing entries over it, a shared key taking the playback's value, then hands the
    // result to done on the GUI thread; the object is empty outside a channel or without a
    // publisher.
    m_thread->invoke([this, done = std::move(done)] {
        QJsonObject format;
        if (m_channel && m_channel->publisher) {
            format = m_channel->publisher->audioFormat();
            const QJsonObject processing = m_channel->playback->voiceProcessing();
            for (auto it = processing.begin(); it != processing.end(); ++it)
                format.insert(it.key(), it.value());
        }
        QMetaObject::invokeMethod(
            this, [done, format] { done(format); }, Qt::QueuedConnection);
    });
}

std::optional<QSize> GstEngine::wantedFrameSize(quint64 generation, quint64 uid, QSize frameSize)
{
    // A null result means the frame is not wanted at all: either its generation is stale or the
    // local preview is hidden.
    if (m_framesGeneration != generation || (uid == 0 && !m_localVideoShown))
        return std::nullopt;
    // A renderer's non-empty size wins; without one, a frame observer takes every remote frame as
    // decoded.
    if (const auto renderer = m_renderers.renderer(uid)) {
        if (const QSize shown = renderer->wantedFrameSize(frameSize); !shown.isEmpty())
            return shown;
    }
    std::lock_guard lock(m_hookMutex);
    if (uid != 0 && m_frameObserver)
        return QSize(); // every frame, at its own size
    return std::nullopt;
}

void GstEngine::mediaCounters(std::function<void(const QJsonObject &)> done)
{
    m_thread->invoke([this, done = std::move(done)] {
        // Outside a channel the counters stay empty; the counts go in as doubles, the number type
        // JSON holds.
        QJsonObject counters;
        if (m_channel) {
            if (m_channel->publisher)
                counters.insert(QStringLiteral("resent"), double(m_channel->publisher->retransmissionsSent()));
            QJsonObject remotes;
            for (const auto &[uid, subscriber] : m_channel->subscribers) {
                const Subscriber::VideoRepairs repairs = subscriber->videoRepairs();
                remotes.insert(QString::number(uid),
                               QJsonObject{{QStringLiteral("videoRepaired"), double(repairs.repaired)},
                                           {QStringLiteral("videoLost"), double(repairs.lost)}});
            }
            counters.insert(QStringLiteral("remotes"), remotes);
        }
        QMetaObject::invokeMethod(
            this, [done, counters] { done(counters); }, Qt::QueuedConnection);
    });
}

// Engine thread from here on.

EngineChannel *GstEngine::live(quint64 generation) const
{
    // Engine-thread code reaches the channel through this; it is null for a generation that is no
    // longer current, so stale callbacks return early.
    return m_channel && m_channel->generation == generation ? m_channel.get() : nullptr;
}

int GstEngine::elapsedMs(quint64 generation) const
{
    // Milliseconds since startChannel for that generation, or 0 for a stale one; a rejoin counts
    // from its own start.
    const EngineChannel *channel = live(generation);
    if (!channel)
        return 0;
    return int(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - channel->started)
            .count());
}

std::unique_ptr<Playback> GstEngine::startPlayback() const
{
    auto playback = std::make_unique<Playback>(speakerDescription());
    if (playback->play())
        return playback;
    // Without a speaker the class still goes on, seen and heard by the others; the mix and its probe keep
    // running so the microphone's processing does not change.
    qCWarning(lcRtc) << "The speaker cannot play; received audio is not heard";
    // sync=true keeps the mix running at the clock's pace, as a real speaker would.
    playback = std::make_unique<Playback>(QStringLiteral("fakesink sync=true"));
    playback->play();
    return playback;
}

QString GstEngine::speakerDescription() const
{
    // Without playAudio nothing is heard: a fakesink that does not wait for the clock.
    if (!m_options.playAudio)
        return QStringLiteral("fakesink sync=false");
    // value() gives an empty id when no playout device was chosen.
    return m_devices->elementDescription(RtcDeviceTypeAudioPlayout,
                                         m_engineSettings.devices.value(RtcDeviceTypeAudioPlayout));
}

void GstEngine::startChannel(quint64 generation, const QString &room, const QString &pin, quint64 uid,
                             const VideoFormat &format, JoinSuccessBlock joinSuccess, bool rejoin)
{
    // Any channel still current is stopped first, so only one set of pipelines runs.
    stopChannel();
    // Shared, since retireChannel moves the pointer into a posted task that tears the channel down
    // later.
    auto channel = std::make_shared<EngineChannel>();
    channel->generation = generation;
    channel->room = room;
    channel->pin = pin;
    channel->uid = uid;
    channel->format = format;
    channel->started = std::chrono::steady_clock::now();
    channel->joinSuccess = std::move(joinSuccess);
    channel->roster = RoomRoster(uid, m_engineSettings.subscribeAllowlist, Subscriber::decodableVideoCodecs());
    channel->rejoin = rejoin;
    m_channel = channel;

    // The camera and the encoders start while the server is asked, so the first frame is ready sooner.
    VideoFrameSink::Callbacks preview;
    // Checked for each frame: a hidden preview or a newer channel drops the frame before it
    // reaches the local renderer.
    preview.frame = [this, generation](const QImage &frame) {
        if (!m_localVideoShown || m_framesGeneration != generation)
            return;
        if (const auto renderer = m_renderers.renderer(0))
            renderer->pushFrame(frame);
    };
    preview.wantedSize = [this, generation](QSize size) { return wantedFrameSize(generation, 0, size); };
    // Handed to the engine thread, where live and elapsedMs read the channel; it does nothing once
    // the channel is gone.
    preview.firstFrame = [this, generation](QSize size) {
        m_thread->invoke([this, generation, size] {
            if (!live(generation))
                return;
            const int elapsed = elapsedMs(generation);
            postChannelEvent(generation, [this, size, elapsed](RtcEngineDelegate *delegate) {
                delegate->firstLocalVideoFrameWithSize(this, size, elapsed);
            });
        });
    };
    // The playback starts before the publisher, because the microphone's captured element comes
    // from it.
    channel->playback = startPlayback();
    const auto &devices = m_engineSettings.devices;
    Publisher::Media media;
    media.video = format;
    media.audio = audioFormatForProfile(m_engineSettings.audioProfile);
    // Noise suppression is on only when both the profile and the options ask for it.
    media.audio.noiseSuppression = media.audio.noiseSuppression && m_options.noiseSuppression;
    media.loss = m_options.loss;
    // The microphone is recorded beside the speaker, where its echo is cancelled; the sending pipeline only
    // encodes what comes of it.
    media.sendAudio = m_options.sendAudio;
    GstElement *recorded = nullptr;
    // Without audio to send, recorded stays null and the publisher is given a null audio element.
    if (media.sendAudio)
        recorded = channel->playback->startCapture(
            m_devices->elementDescription(RtcDeviceTypeAudioRecording, devices.value(RtcDeviceTypeAudioRecording)),
            media.audio);
    channel->publisher =
        std::make_unique<Publisher>(*m_thread, media,
                                    GstSupport::elementFromDescription(m_devices->elementDescription(
                                        RtcDeviceTypeVideoCapture, devices.value(RtcDeviceTypeVideoCapture))),
                                    recorded, preview);
    Publisher *publisher = channel->publisher.get();
    // The current settings are applied before the pipeline plays, so a muted microphone is muted
    // from the first buffer.
    publisher->setAudioMuted(m_engineSettings.audioMuted);
    publisher->setVideoEnabled(m_engineSettings.localVideoEnabled);
    publisher->setRecordingVolume(m_engineSettings.recordingVolume);
    // A share made before the join replaces the camera before the pipeline plays.
    if (m_engineSettings.screen)
        applyVideoSource();
    // A publisher that cannot be built or cannot play fails the join before anything is asked of
    // the server.
    if (!publisher->isBuilt() || !publisher->play()) {
        failChannel(generation, RtcErrorJoinFailed, QStringLiteral("the sending media could not start"));
        return;
    }

    openSession(generation);
}

void GstEngine::openSession(quint64 generation)
{
    // Called only from startChannel with the current generation, so the channel is there.
    EngineChannel *channel = live(generation);
    channel->session =
        std::make_unique<JanusSession>(*m_thread, m_options.serverUrl, appId(), m_options.requestTimeoutMs);
    channel->session->open(
        [this, generation](bool ok, const QString &reason) {
            // Each reply checks its generation first, since the session may answer after a leave
            // or a new join.
            EngineChannel *c = live(generation);
            if (!c)
                return;
            if (!ok) {
                failChannel(generation, RtcErrorConnectionFailed, reason);
                return;
            }
            c->session->attach(
                QString::fromLatin1(Janus::VideoRoomPlugin),
                [this, generation](const Janus::Message &event) { publisherEvent(generation, event); },
                [this, generation](quint64 handle, const Janus::Message &reply) {
                    EngineChannel *ch = live(generation);
                    if (!ch)
                        return;
                    // A zero handle means the attach failed: a timeout reply counts as a
                    // connection error, and any other reply as a missing video room.
                    if (handle == 0) {
                        // A server that does not answer is not one without a video room.
                        if (reply.kind == QLatin1String("timeout"))
                            failChannel(generation, RtcErrorConnectionFailed, QStringLiteral("no answer to attach"));
                        else
                            failChannel(generation, RtcErrorJoinFailed,
                                        QStringLiteral("no video room on the server: ") + reply.errorReason);
                        return;
                    }
                    ch->publisherHandle = handle;
                    // Our participant of an earlier session may still be in the room until that session
                    // has ended: the server would refuse our uid meanwhile.
                    whenSessionsEnded([this, generation] { joinRoom(generation); });
                });
        },
        [this, generation] {
            EngineChannel *c = live(generation);
            if (!c)
                return;
            // The socket closed: before the join it is a failed join, and after it an interruption
            // that joins again.
            if (!c->joined) {
                failChannel(generation, RtcErrorConnectionFailed, QStringLiteral("the server closed the connection"));
                return;
            }
            interruptChannel(generation);
        });
}

void GstEngine::joinRoom(quint64 generation)
{
    EngineChannel *channel = live(generation);
    if (!channel)
        return;
    // Set before the message goes out, so from here on endSession tells the room of our leave even
    // if no answer ever comes.
    channel->joinSent = true;
    channel->session->message(channel->publisherHandle,
                              Janus::publisherJoinBody(channel->room, channel->pin, channel->uid), {},
                              [this, generation](const Janus::Message &reply) {
                                  if (!live(generation))
                                      return;
                                  // A Joined event goes on; an error event fails with its own
                                  // code, a timeout as a connection error, and anything else as a
                                  // failed join.
                                  const Janus::RoomEvent event = Janus::parseRoomEvent(reply.pluginData);
                                  if (event.kind == Janus::RoomEvent::Kind::Joined)
                                      channelJoined(generation, reply.pluginData);
                                  else if (event.kind == Janus::RoomEvent::Kind::Error)
                                      failChannel(generation, Janus::joinErrorCode(event.errorCode), event.error);
                                  else if (reply.kind == QLatin1String("timeout"))
                                      failChannel(generation, RtcErrorConnectionFailed, QStringLiteral("no answer"));
                                  else
                                      failChannel(generation, RtcErrorJoinFailed, reply.errorReason);
                              });
}

void GstEngine::publisherEvent(quint64 generation, const Janus::Message &event)
{
    // Called for every event on the publisher's handle, before the generation is checked.
    if (m_options.beforeServerEvent)
        m_options.beforeServerEvent();
    EngineChannel *channel = live(generation);
    if (!channel)
        return;
    // Plugin data is a room event about participants and their streams, unless it says the room
    // was destroyed, which breaks our connection.
    if (!event.pluginData.isEmpty()) {
        if (Janus::parseRoomEvent(event.pluginData).kind == Janus::RoomEvent::Kind::Destroyed)
            connectionBroken(generation, QStringLiteral("the room was destroyed"));
        else
            roomEvent(generation, event.pluginData);
    } else if (event.kind == QLatin1String("trickle") && channel->publisher) {
        // A trickle candidate from the server for our sending connection.
        channel->publisher->addRemoteCandidate(event.candidate.value(QStringLiteral("sdpMLineIndex")).toInt(),
                                               event.candidate.value(QStringLiteral("candidate")).toString());
    } else if (event.kind == QLatin1String("webrtcup") && channel->joined) {
        // A webrtcup before the join is ignored; after it, the reconnector learns that our media
        // is up.
        m_reconnector->mediaUp();
    } else if (event.kind == QLatin1String("hangup") || event.kind == QLatin1String("detached")) {
        // The server ended our sending connection: nobody sees or hears us any more.
        connectionBroken(generation, QStringLiteral("the server hung up our media: ") + event.errorReason);
    }
}

void GstEngine::connectionBroken(quint64 generation, const QString &reason)
{
    EngineChannel *channel = live(generation);
    if (!channel)
        return;
    // Before the join, a broken connection fails the join with a connection error; after it, the
    // channel is interrupted and joined again.
    if (!channel->joined) {
        failChannel(generation, RtcErrorConnectionFailed, reason);
        return;
    }
    qCWarning(lcRtc).noquote() << "Our media to the server broke:" << reason;
    interruptChannel(generation);
}

void GstEngine::failChannel(quint64 generation, int errorCode, const QString &reason)
{
    EngineChannel *channel = live(generation);
    if (!channel)
        return;
    qCWarning(lcRtc).noquote() << "The channel failed:" << reason << "(error" << errorCode << ")";
    // A first join reports the error to the delegate; a rejoin reports nothing and schedules
    // another attempt.
    if (!channel->rejoin) {
        postChannelEvent(generation,
                         [this, errorCode](RtcEngineDelegate *delegate) { delegate->didOccurError(this, errorCode); });
    } else {
        // The server is not back yet, or has not made the room again yet: the user waits, we try again.
        rejoinLater(generation);
    }
    // Retired with stopMedia false: the posted teardown ends the session, and the pipelines are
    // not stopped there, only released with the channel.
    retireChannel(false);
}

void GstEngine::interruptChannel(quint64 generation)
{
    EngineChannel *channel = live(generation);
    if (!channel)
        return;
    qCWarning(lcRtc) << "The connection to the media server was interrupted; joining again";
    // One report per outage: a join that comes back and is dropped at once is the same outage.
    if (rejoinLater(generation))
        postChannelEvent(generation, [this](RtcEngineDelegate *delegate) { delegate->connectionDidInterrupted(this); });
    // The others are gone until we are back, of unknown quality; they come back as joined once the room is ours
    // again.
    for (const quint64 uid : channel->roster.present()) {
        if (const auto renderer = m_renderers.renderer(uid))
            renderer->clear();
        // Each remote present gets unknown quality and an offline report with reason 0.
        postChannelEvent(generation, [this, uid](RtcEngineDelegate *delegate) {
            delegate->networkQuality(this, uid, RtcQualityUnknown, RtcQualityUnknown);
            delegate->didOfflineOfUid(this, uid, 0);
        });
    }
    // With stopMedia true, the pipelines are stopped in the posted teardown, after the running
    // callback has returned.
    retireChannel(true);
    // The down reports start once the channel has retired and go on while the reconnector is in an
    // outage.
    reportInterrupted(generation);
}

void GstEngine::reportInterrupted(quint64 generation)
{
    // Our own icon and the poor-network toast say so, every window, while the engine joins again; a leave or
    // another join ends the attempts and with them the reports.
    const auto down = [this, generation] {
        postChannelEvent(generation, [this](RtcEngineDelegate *delegate) {
            delegate->networkQuality(this, 0, RtcQualityDown, RtcQualityDown);
        });
    };
    // One series of reports at a time: a new interruption restarts it.
    cancelSource(m_interruptedReports);
    // One down report now, then one every QualityMonitor::WindowMs while the outage lasts.
    down();
    m_interruptedReports = m_thread->runLater(QualityMonitor::WindowMs, [this, down] {
        // Stops by itself once the outage ends, releasing its own reference; channelJoined also
        // cancels it when the rejoin succeeds.
        if (m_reconnector->inOutage()) {
            down();
            return true;
        }
        // Ours to release; the loop keeps the source alive until this returns.
        GSource *done = std::exchange(m_interruptedReports, nullptr);
        cancelSource(done);
        return false;
    });
}

void GstEngine::retireChannel(bool stopMedia)
{
    // Torn down after the callback that is running has returned: it may belong to what is torn down.
    auto retired = std::move(m_channel);
    m_thread->invoke([this, retired, stopMedia]() mutable {
        // The monitor goes first, then the session is ended, then, if asked, the pipelines are
        // stopped.
        retired->monitor.reset();
        endSession(*retired);
        if (!stopMedia)
            return;
        retired->stopPipelines();
    });
}

bool GstEngine::rejoinLater(quint64 generation)
{
    const EngineChannel *channel = live(generation);
    // Lets the reconnector's still-trying callback post under this channel's generation.
    m_outageGeneration = generation;
    // Returns what the reconnector's schedule reports, which interruptChannel takes as the start
    // of an outage. The attempt copies room, pin, uid and format, since the channel has retired by
    // then, and it reuses this generation, so its events are still delivered while nobody has left
    // or joined.
    return m_reconnector->schedule(
        [this, generation, room = channel->room, pin = channel->pin, uid = channel->uid, format = channel->format] {
            if (!m_channel) // nobody left or joined meanwhile
                startChannel(generation, room, pin, uid, format, {}, true);
        });
}

void GstEngine::endSession(EngineChannel &channel)
{
    if (!channel.session)
        return;
    // Our participant leaves through the room first: the room takes the leave in turn after whatever it
    // still does for us, where a session destroyed meanwhile can leave the participant behind for good.
    if (channel.joinSent && channel.session->isOpen())
        channel.session->message(channel.publisherHandle, Janus::leaveBody(), {}, {});
    // The session stays alive in m_endingSessions until its end callback erases it; once the list
    // is empty, the waiters queued by whenSessionsEnded run in order.
    std::unique_ptr<JanusSession> session = std::move(channel.session);
    JanusSession *ending = session.get();
    m_endingSessions.push_back(std::move(session));
    ending->end([this, ending] {
        std::erase_if(m_endingSessions, [ending](const auto &s) { return s.get() == ending; });
        if (!m_endingSessions.empty())
            return;
        // Exchanged out first, so a waiter that starts or queues more work sees a fresh list.
        for (auto &waiter : std::exchange(m_afterSessionsEnded, {}))
            waiter();
    });
}

void GstEngine::whenSessionsEnded(std::function<void()> next)
{
    // Runs next at once when no session is ending, else after the last one ends; end() drops the
    // waiters without running them.
    if (m_endingSessions.empty())
        next();
    else
        m_afterSessionsEnded.push_back(std::move(next));
}

void GstEngine::startQualityMonitor(quint64 generation)
{
    QualityMonitor::Callbacks callbacks;
    // Asked for the live connections each time, so subscribers added or removed later are seen;
    // the result is empty for a stale generation.
    callbacks.connections = [this, generation] {
        QualityMonitor::Connections connections;
        if (EngineChannel *channel = live(generation)) {
            if (Publisher *publisher = channel->publisher.get()) {
                connections.publisher = publisher;
                connections.publishedSsrcs = {publisher->videoSsrc(), publisher->audioSsrc()};
            }
            for (auto &[uid, subscriber] : channel->subscribers)
                connections.subscribers[uid] = subscriber.get();
        }
        return connections;
    };
    callbacks.quality = [this, generation](quint64 uid, unsigned tx, unsigned rx) {
        postChannelEvent(generation, [this, uid, tx, rx](RtcEngineDelegate *delegate) {
            delegate->networkQuality(this, uid, tx, rx);
        });
    };
    // The loss reported for what we send is turned by fecLossPercent into the percentage given to
    // the publisher's audio encoder.
    callbacks.sentLoss = [this, generation](double fractionLost) {
        if (EngineChannel *channel = live(generation); channel && channel->publisher)
            channel->publisher->setAudioLossPercent(fecLossPercent(fractionLost));
    };
    callbacks.pingSignalling = [this, generation](std::function<void(bool)> answered) {
        if (EngineChannel *channel = live(generation); channel && channel->session)
            channel->session->ping(std::move(answered));
    };
    callbacks.connectionBroken = [this, generation] {
        // The socket looks open, but our media no longer gets through: the path to the server is broken.
        m_thread->invoke([this, generation] { interruptChannel(generation); });
    };
    // Called right after channelJoined has set joined, so live() is not null here.
    live(generation)->monitor = std::make_unique<QualityMonitor>(*m_thread, std::move(callbacks));
}

void GstEngine::applyVideoSource()
{
    Publisher *publisher = m_channel ? m_channel->publisher.get() : nullptr;
    if (!publisher)
        return;
    if (const auto &screen = m_engineSettings.screen) {
        ScreenShare share = *screen;
        // A window must still be there (the capture fails hard on one that is gone), and only a rectangle's part
        // on the screen or window goes: one reaching past the edge would share the whole screen.
        const QSize area = screenCaptureAreaSize(share.windowId);
        // The share is clipped to the area. An empty area, as for a window that is gone, or a
        // failed clip leaves the source unmade.
        const bool inside = !area.isEmpty() && clipScreenShareTo(share, area);
        GstElement *source =
            inside ? gst_parse_bin_from_description(screenSourceDescription(share).toUtf8().constData(), TRUE, nullptr)
                   : nullptr;
        // Tried alone first: a display that cannot be opened fails here, not as the channel's error.
        const bool opens = source && gst_element_set_state(source, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
        // The probe's source is set back to NULL in any case; one that failed is released here,
        // and one that opened is handed to the publisher.
        if (source)
            gst_element_set_state(source, GST_STATE_NULL);
        if (!opens && source)
            gst_object_unref(gst_object_ref_sink(source));
        if (opens && publisher->replaceVideoSource(source)) {
            // An empty size keeps the captured size, with the share's frame rate and bitrate.
            publisher->setVideoShape({}, screen->framesPerSecond, screen->bitrateKbps);
            return;
        }
        qCWarning(lcRtc) << "The screen could not be captured; the camera goes on";
        // A failed share is forgotten on both threads and reported, and the camera is put back
        // below.
        m_engineSettings.screen.reset();
        QMetaObject::invokeMethod(
            this, [this] { m_settings.screen.reset(); }, Qt::QueuedConnection);
        postToDelegate(
            [this](RtcEngineDelegate *delegate) { delegate->didOccurError(this, RtcErrorScreenCaptureFailed); });
    }
    // The camera comes back in the format of the join (the profile itself is a GUI-thread setting).
    const VideoFormat &format = m_channel->format;
    publisher->replaceVideoSource(GstSupport::elementFromDescription(m_devices->elementDescription(
        RtcDeviceTypeVideoCapture, m_engineSettings.devices.value(RtcDeviceTypeVideoCapture))));
    publisher->setVideoShape(format.size, format.framesPerSecond, format.bitrateKbps);
}

void GstEngine::stopChannel()
{
    // Unlike retireChannel, this tears the channel down at once; it is called from startChannel,
    // from leaveChannel's task and from end().
    if (!m_channel)
        return;
    {
        // The channel goes at the end of this scope, before the trim, unless a posted teardown
        // still holds a copy.
        auto retired = std::move(m_channel);
        retired->monitor.reset();
        // The server hears of our leave at once; the pipelines stop afterwards.
        endSession(*retired);
        retired->stopPipelines();
    }
#ifdef __GLIBC__
    // The class's streaming threads have ended, and what they freed stays in their malloc arenas, out of reach
    // of the next class's threads: hand it back to the system.
    malloc_trim(0);
#endif
}

void GstEngine::channelJoined(quint64 generation, const QJsonObject &pluginData)
{
    // Reached only through joinRoom's reply with a live channel.
    EngineChannel *channel = live(generation);
    channel->joined = true;
    m_reconnector->joined();
    startQualityMonitor(generation);
    const int elapsed = elapsedMs(generation);
    // A rejoin gives no join callback: the down reports end, our quality becomes unknown, and the
    // room's participants come back through roomEvent as joined.
    if (channel->rejoin) {
        qCInfo(lcRtc) << "Joined the channel again after" << elapsed << "ms";
        // Back: not down any more, and unknown until the first window is measured.
        cancelSource(m_interruptedReports);
        postChannelEvent(generation, [this](RtcEngineDelegate *delegate) {
            delegate->networkQuality(this, 0, RtcQualityUnknown, RtcQualityUnknown);
        });
        publish(generation);
        roomEvent(generation, pluginData);
        return;
    }
    // The join block runs on the GUI thread, and only if no leave or new join has happened since;
    // it receives the room, the uid and the time the join took.
    QMetaObject::invokeMethod(
        this,
        [this, generation, block = channel->joinSuccess, room = channel->room, uid = channel->uid, elapsed] {
            if (generation == m_generation && block)
                block(room, uid, elapsed);
        },
        Qt::QueuedConnection);
    // Publishing and the room's present participants follow the join, for a first join and a
    // rejoin alike.
    publish(generation);
    roomEvent(generation, pluginData);
}

WebRtcConnection::Callbacks GstEngine::trickleCallbacks(quint64 generation, quint64 handle)
{
    // Our local ICE candidates for a handle go to the server as trickle messages, and the end of
    // gathering as trickle completed; both are dropped for a stale generation.
    WebRtcConnection::Callbacks callbacks;
    callbacks.candidate = [this, generation, handle](int mline, const QString &candidate) {
        if (EngineChannel *c = live(generation))
            c->session->trickle(handle, mline, candidate);
    };
    callbacks.gatheringDone = [this, generation, handle] {
        if (EngineChannel *c = live(generation))
            c->session->trickleCompleted(handle);
    };
    return callbacks;
}

void GstEngine::publish(quint64 generation)
{
    EngineChannel *channel = live(generation);
    // Called right after channelJoined, so the channel and its publisher exist.
    Publisher *publisher = channel->publisher.get();
    const quint64 handle = channel->publisherHandle;
    WebRtcConnection::Callbacks callbacks = trickleCallbacks(generation, handle);
    callbacks.failed = [this, generation](const QString &reason) {
        // Out of the connection's own callback first: the channel's end stops the connection.
        m_thread->invoke([this, generation, reason] { connectionBroken(generation, reason); });
    };
    publisher->setCallbacks(callbacks);
    // An empty offer breaks the connection; otherwise the offer goes with the publish request, and
    // the reply must carry an SDP answer.
    publisher->createOffer([this, generation, handle](const QString &offer) {
        EngineChannel *c = live(generation);
        if (!c)
            return;
        if (offer.isEmpty()) {
            connectionBroken(generation, QStringLiteral("no offer"));
            return;
        }
        c->session->message(handle, Janus::publishBody(), Janus::jsep(QStringLiteral("offer"), offer),
                            [this, generation](const Janus::Message &reply) {
                                EngineChannel *ch = live(generation);
                                if (!ch)
                                    return;
                                QString refusal;
                                // No answer (a timeout or a server error), a refused media
                                // section, or an answer the publisher cannot take breaks the
                                // connection; a good answer returns.
                                if (reply.jsepType != QLatin1String("answer"))
                                    refusal = reply.kind == QLatin1String("timeout")
                                                  ? QStringLiteral("no answer")
                                                  : reply.pluginData.value(QStringLiteral("error")).toString();
                                else if (Janus::rejectsMediaSection(reply.jsepSdp))
                                    refusal = QStringLiteral("a media section was refused");
                                else if (!ch->publisher->setRemoteAnswer(reply.jsepSdp))
                                    refusal = QStringLiteral("an unreadable answer");
                                else
                                    return;
                                connectionBroken(generation,
                                                 QStringLiteral("the server refused our media: ") + refusal);
                            });
    });
}

void GstEngine::roomEvent(quint64 generation, const QJsonObject &pluginData)
{
    EngineChannel *channel = live(generation);
    if (!channel)
        return;
    const Janus::RoomEvent event = Janus::parseRoomEvent(pluginData);
    // The roster decides the changes. They are handled in this order: joins are reported, dropped
    // streams and their retries go, offline reports follow, and new subscriptions start last.
    const RoomRoster::Changes changes = channel->roster.apply(event);
    const int elapsed = elapsedMs(generation);
    for (const quint64 uid : changes.joined) {
        postChannelEvent(generation, [this, uid, elapsed](RtcEngineDelegate *delegate) {
            delegate->didJoinedOfUid(this, uid, elapsed);
        });
    }
    for (const quint64 uid : changes.unsubscribe) {
        unsubscribe(generation, uid);
        // An unsubscribed remote's retry is cancelled and its record erased, so any later reply of
        // its attempt matches nothing.
        if (const auto found = channel->subscriptions.find(uid); found != channel->subscriptions.end()) {
            cancelSource(found->second.retry);
            channel->subscriptions.erase(found);
        }
    }
    for (const quint64 uid : changes.offline) {
        if (const auto renderer = m_renderers.renderer(uid))
            renderer->clear();
        postChannelEvent(generation,
                         [this, uid](RtcEngineDelegate *delegate) { delegate->didOfflineOfUid(this, uid, 0); });
    }
    for (const quint64 uid : changes.subscribe)
        subscribe(generation, uid);
}

void GstEngine::subscribe(quint64 generation, quint64 uid)
{
    EngineChannel *channel = live(generation);
    // The record is made on the first attempt. A waiting retry is cancelled, and a new
    // channel-wide attempt number makes all earlier attempts stale.
    EngineChannel::Subscription &subscription = channel->subscriptions[uid];
    cancelSource(subscription.retry);
    const quint64 attempt = subscription.attempt = ++channel->lastSubscriptionAttempt;
    Subscriber::Output output;
    // Each remote gets a playback input; every path that drops the subscriber removes the input
    // again.
    output.playbackInput = channel->playback->addInput(uid);
    output.volume = m_engineSettings.playbackVolume;
    // Called from the receiving pipeline; the mutex keeps end() from clearing the tap in the
    // middle of a call.
    output.audioTap = [this](quint64 from, const float *samples, int count) {
        std::lock_guard lock(m_hookMutex);
        if (m_audioTap)
            m_audioTap(from, samples, count);
    };
    VideoFrameSink::Callbacks video;
    // Frames of an older channel are dropped; the renderer gets each frame, and the observer too
    // under the mutex.
    video.frame = [this, generation, uid](const QImage &frame) {
        if (m_framesGeneration != generation)
            return;
        if (const auto renderer = m_renderers.renderer(uid))
            renderer->pushFrame(frame);
        std::lock_guard lock(m_hookMutex);
        if (m_frameObserver)
            m_frameObserver(uid, frame);
    };
    video.wantedSize = [this, generation, uid](QSize size) { return wantedFrameSize(generation, uid, size); };
    video.firstFrame = [this, generation, uid](QSize size) {
        m_thread->invoke([this, generation, uid, size] {
            if (!live(generation))
                return;
            const int elapsed = elapsedMs(generation);
            postChannelEvent(generation, [this, uid, size, elapsed](RtcEngineDelegate *delegate) {
                delegate->firstRemoteVideoDecodedOfUid(this, uid, size, elapsed);
            });
        });
    };
    video.sizeChanged = [this, generation, uid](QSize size) {
        postChannelEvent(generation, [this, uid, size](RtcEngineDelegate *delegate) {
            delegate->videoSizeChangedOfUid(this, uid, size, 0);
        });
    };
    qCDebug(lcRtc) << "Receiving participant" << uid << "from" << elapsedMs(generation) << "ms";
    // Loss is injected as the options ask, then the pipeline plays; one that does not start counts
    // as a failed attempt and is retried.
    auto subscriber = std::make_unique<Subscriber>(*m_thread, uid, output, video);
    subscriber->injectLoss(m_options.loss);
    if (!subscriber->play()) {
        qCWarning(lcRtc) << "Cannot receive participant" << uid;
        subscriber.reset();
        channel->playback->removeInput(uid);
        subscriptionFailed(generation, uid, attempt, QStringLiteral("the receiving pipeline did not start"));
        return;
    }
    // Stored before the attach, so currentSubscriber finds it while the server's replies come in.
    channel->subscribers[uid] = std::move(subscriber);
    channel->session->attach(
        QString::fromLatin1(Janus::VideoRoomPlugin),
        [this, generation, uid, attempt](const Janus::Message &event) {
            Subscriber *s = currentSubscriber(generation, uid, attempt);
            if (!s)
                return;
            if (event.kind == QLatin1String("trickle")) {
                s->addRemoteCandidate(event.candidate.value(QStringLiteral("sdpMLineIndex")).toInt(),
                                      event.candidate.value(QStringLiteral("candidate")).toString());
            } else if (event.kind == QLatin1String("webrtcup")) {
                // A connection that came up resets the failure count, so the next failure waits
                // 500 ms again.
                live(generation)->subscriptions[uid].failures = 0;
            } else if (event.kind == QLatin1String("hangup") || event.kind == QLatin1String("detached")) {
                subscriptionFailed(generation, uid, attempt, QStringLiteral("the server hung up"));
            }
        },
        [this, generation, uid, attempt](quint64 handle, const Janus::Message &reply) {
            EngineChannel *c = live(generation);
            if (!c)
                return;
            Subscriber *s = currentSubscriber(generation, uid, attempt);
            if (!s) {
                // The participant left before the handle was ours: it would stay on the server until we leave.
                if (handle != 0)
                    c->session->detach(handle);
                return;
            }
            if (handle == 0) {
                subscriptionFailed(generation, uid, attempt, QStringLiteral("no handle: ") + reply.kind);
                return;
            }
            // From here the handle belongs to the subscriber, and unsubscribe detaches it.
            s->setHandleId(handle);
            WebRtcConnection::Callbacks callbacks = trickleCallbacks(generation, handle);
            callbacks.failed = [this, generation, uid, attempt](const QString &reason) {
                // Out of the connection's own callback first: the retry stops the connection.
                m_thread->invoke(
                    [this, generation, uid, attempt, reason] { subscriptionFailed(generation, uid, attempt, reason); });
            };
            s->setCallbacks(callbacks);
            // Joins the room as a subscriber to this remote's streams, named by the mids the
            // roster holds; the server is expected to answer with an offer.
            c->session->message(
                handle, Janus::subscriberJoinBody(c->room, c->pin, uid, c->roster.mids(uid)), {},
                [this, generation, uid, attempt, handle](const Janus::Message &reply) {
                    Subscriber *sub = currentSubscriber(generation, uid, attempt);
                    if (!sub)
                        return;
                    if (reply.jsepType != QLatin1String("offer")) {
                        subscriptionFailed(generation, uid, attempt,
                                           QStringLiteral("the server offers nothing: ") + reply.kind + u' ' +
                                               reply.pluginData.value(QStringLiteral("error")).toString());
                        return;
                    }
                    // The subscriber answers the offer, with Janus::withPassiveSetup passed along,
                    // and the answer is then sent in a start request.
                    sub->answerOffer(
                        reply.jsepSdp, &Janus::withPassiveSetup,
                        [this, generation, uid, attempt, handle](const QString &answer) {
                            EngineChannel *chn = live(generation);
                            // A non-null current subscriber means the channel is live, so chn is
                            // not null below.
                            if (!currentSubscriber(generation, uid, attempt))
                                return;
                            if (answer.isEmpty()) {
                                subscriptionFailed(generation, uid, attempt, QStringLiteral("no answer to its offer"));
                                return;
                            }
                            qCDebug(lcRtc) << "Answer for participant" << uid << "at" << elapsedMs(generation) << "ms";
                            chn->session->message(
                                handle, Janus::startBody(), Janus::jsep(QStringLiteral("answer"), answer),
                                [this, generation, uid, attempt](const Janus::Message &started) {
                                    if (!currentSubscriber(generation, uid, attempt))
                                        return;
                                    // An error room event, an error reply or a timeout to the
                                    // start request fails the attempt; any other reply leaves the
                                    // connection to come up.
                                    if (Janus::parseRoomEvent(started.pluginData).kind ==
                                            Janus::RoomEvent::Kind::Error ||
                                        started.kind == QLatin1String("error") ||
                                        started.kind == QLatin1String("timeout"))
                                        subscriptionFailed(generation, uid, attempt,
                                                           QStringLiteral("the server did not start: ") + started.kind);
                                });
                        });
                });
        });
}

Subscriber *GstEngine::currentSubscriber(quint64 generation, quint64 uid, quint64 attempt) const
{
    // Non-null only when the channel is live, the attempt is still the remote's current one and
    // its subscriber exists; every reply of a subscription checks this first.
    EngineChannel *channel = live(generation);
    if (!channel)
        return nullptr;
    const auto subscription = channel->subscriptions.find(uid);
    const auto subscriber = channel->subscribers.find(uid);
    if (subscription == channel->subscriptions.end() || subscription->second.attempt != attempt ||
        subscriber == channel->subscribers.end())
        return nullptr;
    return subscriber->second.get();
}

void GstEngine::subscriptionFailed(quint64 generation, quint64 uid, quint64 attempt, const QString &reason)
{
    EngineChannel *channel = live(generation);
    if (!channel)
        return;
    const auto found = channel->subscriptions.find(uid);
    if (found == channel->subscriptions.end() || found->second.attempt != attempt)
        return; // an earlier attempt, already replaced
    EngineChannel::Subscription &subscription = found->second;
    subscription.attempt = 0; // whatever this attempt still gets is dropped
    // The subscriber, its handle and its playback input go now; the record stays, to count the
    // failures.
    unsubscribe(generation, uid);
    // A remote the roster no longer wants is not retried.
    if (!channel->roster.isSubscribed(uid))
        return;
    // A remote that cannot be received is that remote's fault: it is tried again, the class goes on.
    const int delayMs = resubscribeDelayMs(++subscription.failures);
    qCWarning(lcRtc).noquote() << "Receiving participant" << uid << "failed:" << reason << "- again in" << delayMs
                               << "ms";
    cancelSource(subscription.retry);
    // The retry runs once. It takes its own source out of the record before calling subscribe,
    // which would otherwise cancel the source while it runs, and releases it afterwards.
    subscription.retry = m_thread->runLater(delayMs, [this, generation, uid] {
        EngineChannel *c = live(generation);
        GSource *done = c ? std::exchange(c->subscriptions[uid].retry, nullptr) : nullptr;
        // Subscribes only if the remote is still wanted and no subscriber was made meanwhile.
        if (c && c->roster.isSubscribed(uid) && !c->subscribers.count(uid))
            subscribe(generation, uid);
        cancelSource(done);
        return false;
    });
}

void GstEngine::unsubscribe(quint64 generation, quint64 uid)
{
    EngineChannel *channel = live(generation);
    // Called only for a live generation. A remote without a subscriber is left alone; otherwise
    // its handle is detached if it has one, its pipeline is stopped, and it is removed together
    // with its playback input.
    const auto it = channel->subscribers.find(uid);
    if (it == channel->subscribers.end())
        return;
    if (it->second->handleId() != 0)
        channel->session->detach(it->second->handleId());
    it->second->stop();
    channel->subscribers.erase(it);
    channel->playback->removeInput(uid);
}
