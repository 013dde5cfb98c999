#pragma once

// Engine thread. One pipeline with one webrtcbin: the offer/answer steps, our ICE candidates out, the
// server's in, and the connection's failure. The publisher and each subscriber build their media around
// it. Callbacks run on the engine thread and never after stop().

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct RtpStreamStats;

class EngineThread;
typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;
typedef struct _GstPromise GstPromise;
typedef struct _GSource GSource;
typedef struct _GObject GObject;

// Tests: the share of RTP packets lost on purpose on their way out to the network and in from it, where a lossy
// path would lose them: retransmissions are lost alike, and what is lost is repaired only as the network's loss
// would be. Read by streaming threads, changed at any time.
struct InjectedLoss
{
    std::atomic<double> sent{0};
    std::atomic<double> received{0};
};

class WebRtcConnection
{
public:
    struct Callbacks
    {
        std::function<void(int mlineIndex, const QString &candidate)> candidate;
        std::function<void()> gatheringDone;
        std::function<void(const QString &reason)> failed; // ICE failed or the pipeline stopped with an error
    };

    // name: for the logs; jitterBufferMs: how long received packets wait for reordering; media: a launch
    // description of the elements around webrtcbin, which it names "webrtc".
    WebRtcConnection(EngineThread &thread, const QString &name, int jitterBufferMs, const QString &media = {});
    virtual ~WebRtcConnection();
    WebRtcConnection(const WebRtcConnection &) = delete;
    WebRtcConnection &operator=(const WebRtcConnection &) = delete;

    void setCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }
    GstElement *pipeline() const { return m_pipeline; }
    GstElement *webrtc() const { return m_webrtc; }
    // An element of the pipeline by name (the pipeline keeps the reference), or null.
    GstElement *byName(const char *name) const;
    bool isValid() const { return m_pipeline && m_webrtc; }

    bool play();
    // Makes our offer and sets it as the local description; done receives its SDP, or an empty one on error.
    void createOffer(std::function<void(const QString &sdp)> done);
    // Sets the remote offer, makes the answer (edited by editAnswer) and sets it as the local description.
    void answerOffer(const QString &offerSdp, std::function<QString(const QString &)> editAnswer,
                     std::function<void(const QString &sdp)> done);
    // False when the answer cannot be read; one that does not fit our offer fails the connection later.
    bool setRemoteAnswer(const QString &answerSdp);
    void addRemoteCandidate(int mlineIndex, const QString &candidate);
    // The connection's statistics ("get-stats"), read on the engine thread; not called after stop().
    void requestStats(std::function<void(const std::vector<RtpStreamStats> &)> done);
    // Tests: this connection loses packets as a path with that loss would. Set before play().
    void injectLoss(std::shared_ptr<const InjectedLoss> loss);
    // The packets sent again because the other end asked for them (RTX), since the start.
    quint64 retransmissionsSent() const;
    // Pipeline to NULL; no callback after this.
    void stop();

protected:
    // For the subclasses' streaming-thread callbacks: runs work on the engine thread while the connection
    // still exists.
    void runOnEngineThread(std::function<void()> work);
    // Lost packets asked for again (NACK) and resent on a stream of their own (RTX), as browsers do: without
    // them a lossy path never completes a key frame. Set on a transceiver before its description is made.
    static void enableRetransmission(void *transceiver);
    const QString &name() const { return m_name; }
    // The answer as webrtcbin made it, before it is set; the RTP session exists by then.
    virtual QString prepareAnswer(const QString &sdp) { return sdp; }
    // The connection's one RTP session (everything is bundled), or null; the caller unrefs it.
    GObject *rtpSession() const;
    // Calls visit for each element of the RTP bin that the named factory made.
    void forEachRtpElement(const char *factory, const std::function<void(GstElement *)> &visit) const;

private:
    static void onIceCandidate(GstElement *webrtc, unsigned mline, char *candidate, void *self);
    static void onGatheringState(GstElement *webrtc, void *spec, void *self);
    static void onConnectionState(GstElement *webrtc, void *spec, void *self);
    static int onBusMessage(GstBus *bus, GstMessage *message, void *self);
    void configureIce();
    void whenPromiseReplied(GstPromise **promise, std::function<void(GstPromise *)> replied);
    void setLocalDescription(int type, const QString &sdp);

    EngineThread &m_thread;
    QString m_name;
    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    GSource *m_busWatch = nullptr;
    Callbacks m_callbacks;
    bool m_failed = false;
    bool m_stopped = false;
    // Work handed to the engine thread checks this token first: it dies with the connection.
    const std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
