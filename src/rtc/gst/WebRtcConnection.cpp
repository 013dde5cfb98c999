/*
 * Builds a pipeline around webrtcbin from a launch description, drives offer and answer
 * negotiation and ICE through it, and reports results through callbacks on the engine thread.
 * Signals and promise replies arrive on webrtcbin's or streaming threads; runOnEngineThread and
 * whenPromiseReplied carry them to the engine thread, where the work is skipped once the
 * connection is stopped or destroyed (m_stopped, and the weak copy of m_alive). m_failed keeps ICE
 * failure, bus errors and a refused answer from reporting a failure a second time. Statistics join
 * webrtcbin's get-stats reply with the received sources the RTP session counts. stop() must run
 * before the pipeline is let go, as the destructor does.
 */
#include "WebRtcConnection.h"

#include "EngineThread.h"
#include "GstSupport.h"
#include "Logging.h"
#include "RtcStats.h"

#define GLIB_DISABLE_DEPRECATION_WARNINGS // the RTP session lists its sources in a GValueArray
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <mutex>
#include <set>

namespace {
// Gives null when the parser rejects the text, freeing the message; on success the new description
// takes the message over.
GstWebRTCSessionDescription *parseDescription(GstWebRTCSDPType type, const QString &sdp)
{
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    // The length comes from the UTF-8 array, so the parser does not depend on a terminating zero.
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()), guint(text.size()), message) !=
        GST_SDP_OK) {
        gst_sdp_message_free(message);
        return nullptr;
    }
    return gst_webrtc_session_description_new(type, message);
}

// An absent reply or field gives an empty string, which every caller treats as failure.
QString descriptionText(const GstStructure *reply, const char *field)
{
    GstWebRTCSessionDescription *description = nullptr;
    if (!reply || !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr))
        return {};
    gchar *text = gst_sdp_message_as_text(description->sdp);
    const QString sdp = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(description);
    return sdp;
}

QString promiseError(GstPromise *promise)
{
    // Called from the promise's replied callback, so the wait returns at once; an interrupted or
    // expired promise gives "no reply".
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return QStringLiteral("no reply");
    const GstStructure *reply = gst_promise_get_reply(promise);
    GError *error = nullptr;
    // If the error cannot be read, the literal "error" still keeps the result non-empty, so the
    // caller sees a failure; an empty result means a reply without an error field.
    if (reply && gst_structure_has_field(reply, "error")) {
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        const QString text = QString::fromUtf8(error ? error->message : "error");
        g_clear_error(&error);
        return text;
    }
    return {};
}

// Streaming threads: drops each packet with the given probability, buffer lists packet by packet.
GstPadProbeReturn loseSome(GstPadProbeInfo *info, double probability)
{
    // Zero or a negative probability passes everything, and a list is then not made writable.
    if (probability <= 0)
        return GST_PAD_PROBE_OK;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
        return g_random_double() < probability ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    // Making the list writable may give a copy, so the copy is written back into the probe info;
    // otherwise the unchanged list would pass on.
    GstBufferList *list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    gst_buffer_list_foreach(
        list,
        [](GstBuffer **buffer, guint, gpointer p) -> gboolean {
            // Each packet is drawn on its own: with 0.1, a list of 10 packets loses one on
            // average.
            if (g_random_double() < *static_cast<double *>(p))
                gst_clear_buffer(buffer); // a cleared entry is taken out of the list
            return TRUE;
        },
        &probability);
    // A list that lost every packet is dropped whole rather than passed on empty.
    return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

// Calls visit for each element of webrtcbin's RTP bin that the named factory made.
void forEachRtpElement(GstElement *webrtc, const char *factory, const std::function<void(GstElement *)> &visit)
{
    GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin");
    if (!rtpbin)
        return;
    // Recursing reaches elements inside bins nested in the RTP bin, not only its direct children.
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(rtpbin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElement *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *made = gst_element_get_factory(element);
        if (made && g_str_equal(GST_OBJECT_NAME(made), factory))
            visit(element);
        // Drops the reference the iterator gave for this item before the next one.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_object_unref(rtpbin);
}

// The ssrcs that media comes on: the demuxer after the session has a pad for each. Retransmissions come on ssrcs of
// their own, which the session counts as streams apart, and are made packets of their stream again before it.
std::set<quint32> mediaSsrcs(GstElement *webrtc)
{
    std::set<quint32> ssrcs;
    forEachRtpElement(webrtc, "rtpssrcdemux", [&ssrcs](GstElement *demux) {
        GstIterator *it = gst_element_iterate_src_pads(demux);
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            const QByteArray name(GST_OBJECT_NAME(g_value_get_object(&item)));
            bool ok = false;
            // A pad named "src_12345" gives 12345; names without that prefix, or whose rest is not
            // a number, leave ok false and are skipped.
            const quint32 ssrc = name.startsWith("src_") ? name.mid(4).toUInt(&ok) : 0;
            if (ok)
                ssrcs.insert(ssrc);
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    });
    return ssrcs;
}

GObject *internalSession(GstElement *webrtc)
{
    // A null webrtcbin or one without an RTP bin gives null.
    GstElement *rtpbin = webrtc ? gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin") : nullptr;
    if (!rtpbin)
        return nullptr;
    GObject *session = nullptr;
    // The caller owns the returned session reference: receivedStreams unrefs it, rtpSession passes
    // it on.
    g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session); // one session: everything is bundled
    gst_object_unref(rtpbin);
    return session;
}

// The streams we receive, as the RTP session counts them: in 1.22 webrtcbin leaves a stream out of its
// statistics once it timed out, even after it comes back.
std::vector<RtpStreamStats> receivedStreams(GstElement *webrtc)
{
    std::vector<RtpStreamStats> streams;
    GObject *session = internalSession(webrtc);
    if (!session)
        return streams;
    GValueArray *sources = nullptr;
    g_object_get(session, "sources", &sources, nullptr);
    // Sources for which readReceivedSource gives nothing are left out; each stats structure is a
    // new one, freed every round.
    for (guint i = 0; sources && i < sources->n_values; ++i) {
        GObject *source = G_OBJECT(g_value_get_object(g_value_array_get_nth(sources, i)));
        GstStructure *stats = nullptr;
        g_object_get(source, "stats", &stats, nullptr);
        if (const std::optional<RtpStreamStats> stream = readReceivedSource(stats))
            streams.push_back(*stream);
        if (stats)
            gst_structure_free(stats);
    }
    if (sources)
        g_value_array_free(sources);
    g_object_unref(session);
    return streams;
}
} // namespace

WebRtcConnection::WebRtcConnection(EngineThread &thread, const QString &name, int jitterBufferMs, const QString &media)
    : m_thread(thread), m_name(name)
{
    // The media description is appended so that its elements join webrtcbin in the same launch
    // description.
    const QString description =
        QStringLiteral("webrtcbin name=webrtc bundle-policy=max-bundle latency=%1 %2").arg(jitterBufferMs).arg(media);
    GError *error = nullptr;
    // With fatal errors, a description with an error gives null instead of a partly built bin.
    GstElement *element =
        gst_parse_launch_full(description.toUtf8().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    // The pipeline stays null then, so byName gives null and stop and the destructor have nothing
    // to release.
    if (!element) {
        qCWarning(lcRtc).noquote() << name << "cannot be built:" << (error ? error->message : "unknown");
        g_clear_error(&error);
        return;
    }
    // An error can be set even when an element came back; it is only cleared.
    g_clear_error(&error);
    if (GST_IS_PIPELINE(element)) {
        m_pipeline = element;
        gst_element_set_name(m_pipeline, name.toUtf8().constData());
    } else {
        // A description of one element (webrtcbin alone) gives that element, not a pipeline.
        m_pipeline = gst_pipeline_new(name.toUtf8().constData());
        gst_bin_add(GST_BIN(m_pipeline), element);
    }
    // Without the webrtc element no signals or bus watch are set up; stop copes with both being
    // absent.
    m_webrtc = byName("webrtc");
    if (!m_webrtc)
        return;
    configureIce();
    g_signal_connect(m_webrtc, "on-ice-candidate", G_CALLBACK(&WebRtcConnection::onIceCandidate), this);
    g_signal_connect(m_webrtc, "notify::ice-gathering-state", G_CALLBACK(&WebRtcConnection::onGatheringState), this);
    g_signal_connect(m_webrtc, "notify::ice-connection-state", G_CALLBACK(&WebRtcConnection::onConnectionState), this);

    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    // The watch runs on the engine thread's context, so onBusMessage runs on the engine thread and
    // may touch m_failed directly. The cast goes through a plain function pointer because the bus
    // callback's signature differs from GSourceFunc.
    m_busWatch = gst_bus_create_watch(bus);
    g_source_set_callback(
        m_busWatch,
        reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(+[](GstBus *b, GstMessage *m, gpointer self) {
            return gboolean(WebRtcConnection::onBusMessage(b, m, self));
        })),
        this, nullptr);
    g_source_attach(m_busWatch, m_thread.context());
    gst_object_unref(bus);
}

WebRtcConnection::~WebRtcConnection()
{
    // stop comes first, so no bus message or signal reaches the object while it is torn down.
    stop();
    if (m_pipeline)
        gst_object_unref(m_pipeline);
}

GstElement *WebRtcConnection::byName(const char *name) const
{
    if (!m_pipeline)
        return nullptr;
    GstElement *element = gst_bin_get_by_name(GST_BIN(m_pipeline), name);
    // The pointer is borrowed: it stays valid while the pipeline holds the element.
    if (element)
        gst_object_unref(element); // the pipeline keeps it
    return element;
}

void WebRtcConnection::configureIce()
{
    // No UPnP port mapping (slow, and it talks to the local router) and no ICE over TCP: the server is
    // reached over UDP.
    GstWebRTCICE *ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    GstSupport::setPropertyIfPresent(ice, "ice-tcp", false);
    // Only some ICE implementations have an "agent" property, so it is looked up before it is
    // read.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        GObject *agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        GstSupport::setPropertyIfPresent(agent, "upnp", false);
        GstSupport::setPropertyIfPresent(agent, "ice-tcp", false);
        if (agent)
            g_object_unref(agent);
    }
    gst_object_unref(ice);
}

bool WebRtcConnection::play()
{
    // An asynchronous or no-preroll state change counts as success; only a failure is refused.
    return isValid() && gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void WebRtcConnection::runOnEngineThread(std::function<void()> work)
{
    // The weak copy lets the queued work find out that the connection is gone without touching it;
    // alive is checked before m_stopped is read.
    std::weak_ptr<int> alive = m_alive;
    m_thread.invoke([this, alive, work = std::move(work)] {
        if (alive.lock() && !m_stopped)
            work();
    });
}

namespace {
// webrtcbin takes a request to its own thread through a queue of its own, so nothing of ours orders the making of a
// promise's context here before its reading there, nor that reading before its end (on whichever thread lets the
// promise go). This lock does: the context is written, read and ended under it.
std::mutex promiseContexts;
} // namespace

void WebRtcConnection::whenPromiseReplied(GstPromise **promise, std::function<void(GstPromise *)> replied)
{
    // The reply may come on a streaming thread after the connection is gone (webrtcbin answers pending
    // promises when it closes): the context reaches the engine thread without going through the connection.
    struct Context
    {
        WebRtcConnection *self;
        EngineThread *thread;
        std::weak_ptr<int> alive;
        std::function<void(GstPromise *)> replied;
    };
    std::lock_guard lock(promiseContexts);
    *promise = gst_promise_new_with_change_func(
        +[](GstPromise *p, gpointer data) {
            // The extra reference keeps the promise alive until the engine-thread work has run; it
            // is dropped there.
            gst_promise_ref(p);
            std::unique_lock lock(promiseContexts);
            auto *c = static_cast<Context *>(data);
            // Taken, not copied: the engine's callback and what it holds end on the engine thread.
            auto work = [self = c->self, alive = c->alive, replied = std::move(c->replied), p] {
                if (alive.lock() && !self->m_stopped)
                    replied(p);
                gst_promise_unref(p);
            };
            EngineThread *thread = c->thread;
            // The lock is let go before handing the work over, so the engine thread's queue is
            // never entered under the shared lock.
            lock.unlock();
            thread->invoke(std::move(work));
        },
        new Context{this, &m_thread, m_alive, std::move(replied)},
        +[](gpointer data) {
            // Ordered after the reading; the deleting itself is left out of the lock, as what the callback holds
            // may let another promise go.
            {
                std::lock_guard lock(promiseContexts);
            }
            delete static_cast<Context *>(data);
        });
}

void WebRtcConnection::setLocalDescription(int type, const QString &sdp)
{
    // Unreadable SDP is ignored without a message.
    GstWebRTCSessionDescription *description = parseDescription(GstWebRTCSDPType(type), sdp);
    if (!description)
        return;
    // No promise is passed, so the result of setting the description is not awaited.
    g_signal_emit_by_name(m_webrtc, "set-local-description", description, nullptr);
    gst_webrtc_session_description_free(description);
}

void WebRtcConnection::createOffer(std::function<void(const QString &)> done)
{
    GstPromise *promise = nullptr;
    whenPromiseReplied(&promise, [this, done = std::move(done)](GstPromise *p) {
        const QString error = promiseError(p);
        // The reply is read only without an error; a reply missing the "offer" field is logged
        // with an empty error text.
        const QString sdp = error.isEmpty() ? descriptionText(gst_promise_get_reply(p), "offer") : QString();
        if (sdp.isEmpty()) {
            qCWarning(lcRtc).noquote() << m_name << "cannot make an offer:" << error;
            done({});
            return;
        }
        // The offer is set as local description before done sees it.
        setLocalDescription(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
        done(sdp);
    });
    g_signal_emit_by_name(m_webrtc, "create-offer", nullptr, promise);
    gst_promise_unref(promise); // webrtcbin holds its own reference until it replies
}

void WebRtcConnection::answerOffer(const QString &offerSdp, std::function<QString(const QString &)> editAnswer,
                                   std::function<void(const QString &)> done)
{
    GstWebRTCSessionDescription *offer = parseDescription(GST_WEBRTC_SDP_TYPE_OFFER, offerSdp);
    if (!offer) {
        qCWarning(lcRtc).noquote() << m_name << "received an unreadable offer";
        // done still runs asynchronously on the engine thread, as on the success path, but through
        // invoke directly, so no alive or stopped check applies.
        m_thread.invoke([done] { done({}); });
        return;
    }
    // The remote offer has to be set before webrtcbin can create an answer to it.
    g_signal_emit_by_name(m_webrtc, "set-remote-description", offer, nullptr);
    gst_webrtc_session_description_free(offer);

    GstPromise *promise = nullptr;
    whenPromiseReplied(&promise, [this, editAnswer = std::move(editAnswer), done = std::move(done)](GstPromise *p) {
        const QString error = promiseError(p);
        QString sdp = error.isEmpty() ? descriptionText(gst_promise_get_reply(p), "answer") : QString();
        if (sdp.isEmpty()) {
            qCWarning(lcRtc).noquote() << m_name << "cannot make an answer:" << error;
            done({});
            return;
        }
        // The caller's edit comes before prepareAnswer, and the local description and done get the
        // same final text.
        if (editAnswer)
            sdp = editAnswer(sdp);
        sdp = prepareAnswer(sdp);
        setLocalDescription(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        done(sdp);
    });
    g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, promise);
    gst_promise_unref(promise); // webrtcbin holds its own reference until it replies
}

bool WebRtcConnection::setRemoteAnswer(const QString &answerSdp)
{
    GstWebRTCSessionDescription *answer = parseDescription(GST_WEBRTC_SDP_TYPE_ANSWER, answerSdp);
    if (!answer)
        return false;
    // The parser takes nearly any text; webrtcbin says later whether the answer fits our offer.
    GstPromise *promise = nullptr;
    whenPromiseReplied(&promise, [this](GstPromise *p) {
        const QString error = promiseError(p);
        // Success, or a failure already reported, ends here without a callback.
        if (error.isEmpty() || m_failed)
            return;
        qCWarning(lcRtc).noquote() << m_name << "cannot take the answer:" << error;
        m_failed = true;
        if (m_callbacks.failed)
            m_callbacks.failed(QStringLiteral("the answer was refused: ") + error);
    });
    // Unlike local descriptions, this one is set with a promise, so a refusal reaches the failed
    // callback; true only means the text parsed.
    g_signal_emit_by_name(m_webrtc, "set-remote-description", answer, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(answer);
    return true;
}

void WebRtcConnection::addRemoteCandidate(int mlineIndex, const QString &candidate)
{
    // Without the webrtc element the candidate is dropped.
    if (m_webrtc)
        g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(mlineIndex), candidate.toUtf8().constData());
}

void WebRtcConnection::onIceCandidate(GstElement *, unsigned mline, char *candidate, void *self)
{
    auto *connection = static_cast<WebRtcConnection *>(self);
    const QString text = QString::fromUtf8(candidate);
    // The candidate text is copied before the hop; an empty candidate is not passed on.
    connection->runOnEngineThread([connection, mline, text] {
        if (connection->m_callbacks.candidate && !text.isEmpty())
            connection->m_callbacks.candidate(int(mline), text);
    });
}

void WebRtcConnection::onGatheringState(GstElement *webrtc, void *, void *self)
{
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    // Only the complete state is reported; the others are ignored.
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        return;
    auto *connection = static_cast<WebRtcConnection *>(self);
    connection->runOnEngineThread([connection] {
        if (connection->m_callbacks.gatheringDone)
            connection->m_callbacks.gatheringDone();
    });
}

void WebRtcConnection::onConnectionState(GstElement *webrtc, void *, void *self)
{
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    auto *connection = static_cast<WebRtcConnection *>(self);
    // Every state is logged, but only failure is acted on.
    qCDebug(lcRtc).noquote() << connection->m_name << "ICE state" << int(state);
    if (state != GST_WEBRTC_ICE_CONNECTION_STATE_FAILED)
        return;
    connection->runOnEngineThread([connection] {
        // m_failed is read and written only on the engine thread here.
        if (connection->m_failed)
            return;
        connection->m_failed = true;
        qCWarning(lcRtc).noquote() << connection->m_name << "ICE failed";
        if (connection->m_callbacks.failed)
            connection->m_callbacks.failed(QStringLiteral("ICE failed"));
    });
}

int WebRtcConnection::onBusMessage(GstBus *, GstMessage *message, void *self)
{
    auto *connection = static_cast<WebRtcConnection *>(self);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        const QString text = GstSupport::messageText(message);
        qCWarning(lcRtc).noquote() << connection->m_name << "error:" << text;
        // A bus error is reported as failure only if nothing failed before; warnings are only
        // logged.
        if (!connection->m_failed) {
            connection->m_failed = true;
            if (connection->m_callbacks.failed)
                connection->m_callbacks.failed(text);
        }
        break;
    }
    case GST_MESSAGE_WARNING:
        qCDebug(lcRtc).noquote() << connection->m_name << "warning:" << GstSupport::messageText(message);
        break;
    default:
        break;
    }
    // The watch stays until stop destroys it.
    return G_SOURCE_CONTINUE;
}

void WebRtcConnection::stop()
{
    // Set first, so anything that runs after this sees the connection stopped.
    m_stopped = true; // work already handed to the engine thread is dropped
    // Clearing the callbacks releases what they hold.
    m_callbacks = {};
    if (m_busWatch) {
        // Destroying detaches the watch from the engine context; the unref drops the reference the
        // constructor created.
        g_source_destroy(m_busWatch);
        g_source_unref(m_busWatch);
        m_busWatch = nullptr;
    }
    if (m_webrtc)
        g_signal_handlers_disconnect_by_data(m_webrtc, this);
    if (m_pipeline)
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
}

void WebRtcConnection::requestStats(std::function<void(const std::vector<RtpStreamStats> &)> done)
{
    GstPromise *promise = nullptr;
    whenPromiseReplied(&promise, [this, done = std::move(done)](GstPromise *p) {
        // The reply's inbound entries are replaced by the RTP session's own counts, so a stream
        // that timed out and came back is still listed.
        std::vector<RtpStreamStats> streams = readRtpStreamStats(gst_promise_get_reply(p));
        std::erase_if(streams,
                      [](const RtpStreamStats &stream) { return stream.kind == RtpStreamStats::Kind::Inbound; });
        // Retransmissions left out: what they carry is counted lost on its own stream, as the path lost it.
        const std::set<quint32> media = mediaSsrcs(m_webrtc);
        for (const RtpStreamStats &stream : receivedStreams(m_webrtc)) {
            // Only ssrcs with a demuxer pad count, which leaves out the ssrcs that retransmissions
            // arrive on.
            if (media.count(stream.ssrc))
                streams.push_back(stream);
        }
        done(streams);
    });
    g_signal_emit_by_name(m_webrtc, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

void WebRtcConnection::injectLoss(std::shared_ptr<const InjectedLoss> loss)
{
    GstElement *rtpbin = m_webrtc ? gst_bin_get_by_name(GST_BIN(m_webrtc), "rtpbin") : nullptr;
    // Without an RTP bin or a loss setting nothing is probed.
    if (!rtpbin || !loss) {
        if (rtpbin)
            gst_object_unref(rtpbin);
        return;
    }
    // The RTP that leaves the session (retransmissions included) and the RTP that reaches it, before the
    // retransmissions are matched; control packets pass.
    const auto onPad = +[](GstElement *, GstPad *pad, gpointer data) {
        const QByteArray name = QByteArray(GST_OBJECT_NAME(pad));
        const bool sent = name.startsWith("send_rtp_src_");
        if (!sent && !name.startsWith("recv_rtp_sink_"))
            return;
        struct Probe
        {
            std::shared_ptr<const InjectedLoss> loss;
            bool sent;
        };
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad *, GstPadProbeInfo *info, gpointer p) {
                const auto *probe = static_cast<const Probe *>(p);
                // The probability is read from the shared setting for each packet, so a changed
                // setting takes effect on the pads already probed.
                return loseSome(info, probe->sent ? probe->loss->sent.load() : probe->loss->received.load());
            },
            new Probe{*static_cast<const std::shared_ptr<const InjectedLoss> *>(data), sent},
            [](gpointer p) { delete static_cast<Probe *>(p); });
    };
    // The handler's data holds one more copy, deleted when the handler is disconnected or the RTP
    // bin goes.
    g_signal_connect_data(
        rtpbin, "pad-added", G_CALLBACK(onPad), new std::shared_ptr<const InjectedLoss>(loss),
        [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<const InjectedLoss> *>(data); },
        GConnectFlags(0));
    gst_object_unref(rtpbin);
}

void WebRtcConnection::enableRetransmission(void *transceiver)
{
    // The property is set only where the transceiver has it.
    GstSupport::setPropertyIfPresent(transceiver, "do-nack", true);
}

GObject *WebRtcConnection::rtpSession() const
{
    // The caller owns the returned reference, or gets null.
    return internalSession(m_webrtc);
}

quint64 WebRtcConnection::retransmissionsSent() const
{
    quint64 sent = 0;
    // Sums the retransmission counters of every retransmission sender in the RTP bin, each widened
    // into the 64-bit total.
    forEachRtpElement("rtprtxsend", [&sent](GstElement *rtx) {
        guint packets = 0;
        g_object_get(rtx, "num-rtx-packets", &packets, nullptr);
        sent += packets;
    });
    return sent;
}

void WebRtcConnection::forEachRtpElement(const char *factory, const std::function<void(GstElement *)> &visit) const
{
    // Without the webrtc element nothing is visited.
    if (m_webrtc)
        ::forEachRtpElement(m_webrtc, factory, visit);
}
