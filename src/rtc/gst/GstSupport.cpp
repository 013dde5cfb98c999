#include "GstSupport.h"

#include "Logging.h"

#include <gst/gst.h>
#include <malloc.h>
#include <mutex>

namespace GstSupport {

bool initialise()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // Every join starts new streaming threads, and glibc gives each new thread an arena of its own that
        // keeps what it freed: without a bound the process grew by megabytes with each leave and join.
        mallopt(M_ARENA_MAX, 2);
        GError *error = nullptr;
        ok = gst_init_check(nullptr, nullptr, &error);
        if (!ok) {
            qCWarning(lcRtc) << "GStreamer could not start:" << (error ? error->message : "unknown");
            g_clear_error(&error);
        }
    });
    return ok;
}

QStringList missingElements()
{
    static const char *const needed[] = {
        "webrtcbin",   "dtlssrtpdec",  "srtpenc",       "rtpbin",          "vp8enc",       "vp8dec",       "rtpvp8pay",
        "rtpvp8depay", "opusenc",      "opusdec",       "rtpopuspay",      "rtpopusdepay", "videoconvert", "videoscale",
        "videorate",   "audioconvert", "audioresample", "volume",          "valve",        "tee",          "queue",
        "appsink",     "videotestsrc", "audiotestsrc",  "pulsesrc",        "pulsesink",    "fakesink",     "capsfilter",
        "appsrc",      "audiomixer",   "webrtcdsp",     "webrtcechoprobe",
    };
    QStringList missing;
    if (!initialise())
        return {QStringLiteral("gstreamer")};
    for (const char *name : needed) {
        GstElementFactory *factory = gst_element_factory_find(name);
        if (!factory)
            missing.append(QString::fromLatin1(name));
        else
            gst_object_unref(factory);
    }
    return missing;
}

bool setPropertyIfPresent(void *object, const char *name, bool value)
{
    if (!object || !g_object_class_find_property(G_OBJECT_GET_CLASS(object), name))
        return false;
    g_object_set(object, name, gboolean(value), nullptr);
    return true;
}

bool setPropertyIfPresent(void *object, const char *name, const char *value)
{
    if (!object || !g_object_class_find_property(G_OBJECT_GET_CLASS(object), name))
        return false;
    gst_util_set_object_arg(G_OBJECT(object), name, value);
    return true;
}

GstElement *elementFromDescription(const QString &description)
{
    GError *error = nullptr;
    GstElement *element =
        gst_parse_launch_full(description.toUtf8().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    if (!element) {
        qCWarning(lcRtc).noquote() << "Cannot make" << description << ":" << (error ? error->message : "unknown");
        g_clear_error(&error);
        return nullptr;
    }
    g_clear_error(&error);
    return element;
}

namespace {
// Replaces old, linked to neighbour, by replacement inside a running bin; the source side of the link is the
// element (isSource) or its neighbour.
bool replaceLinked(GstBin *bin, GstElement *old, GstElement *replacement, GstElement *neighbour, bool isSource)
{
    if (old) {
        if (isSource)
            gst_element_unlink(old, neighbour);
        else
            gst_element_unlink(neighbour, old);
        gst_element_set_state(old, GST_STATE_NULL);
        gst_bin_remove(bin, old);
    }
    // Kept stopped until it is linked: a state change of the bin meanwhile (one that finishes on a streaming
    // thread) would start it unlinked, and a source that pushes unlinked stops for good.
    gst_element_set_locked_state(replacement, TRUE);
    gst_bin_add(bin, replacement);
    const bool linked = isSource ? gst_element_link(replacement, neighbour) : gst_element_link(neighbour, replacement);
    gst_element_set_locked_state(replacement, FALSE);
    if (!linked) {
        qCWarning(lcRtc) << "Cannot link the replacing element";
        return false;
    }
    return gst_element_sync_state_with_parent(replacement);
}
} // namespace

bool replaceSource(GstBin *bin, GstElement *old, GstElement *replacement, GstElement *downstream)
{
    return replaceLinked(bin, old, replacement, downstream, true);
}

bool replaceSink(GstBin *bin, GstElement *old, GstElement *replacement, GstElement *upstream)
{
    return replaceLinked(bin, old, replacement, upstream, false);
}

void useSystemClock(GstElement *pipeline)
{
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
}

QString messageText(GstMessage *message)
{
    GError *error = nullptr;
    gchar *debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
        gst_message_parse_warning(message, &error, &debug);
    const QString text =
        QStringLiteral("%1: %2 (%3)")
            .arg(QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))),
                 QString::fromUtf8(error ? error->message : ""), QString::fromUtf8(debug ? debug : ""));
    g_clear_error(&error);
    g_free(debug);
    return text;
}

} // namespace GstSupport
