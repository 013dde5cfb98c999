#include "VideoFrameSink.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <memory>

namespace {
constexpr int LargestSide = 4096;

// Keeps a delivered frame's buffer mapped for as long as the image that shows it lives.
struct MappedFrame
{
    GstVideoFrame frame;
    GstSample *sample = nullptr;
};

void releaseFrame(void *data)
{
    const std::unique_ptr<MappedFrame> mapped(static_cast<MappedFrame *>(data));
    gst_video_frame_unmap(&mapped->frame);
    gst_sample_unref(mapped->sample);
}

// QImage::Format_RGB32 as GStreamer names its byte order.
constexpr const char *PainterFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "BGRx" : "xRGB";

int evenSide(int side)
{
    return qBound(2, side & ~1, LargestSide);
}
} // namespace

VideoFrameSink::VideoFrameSink(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {}

QString VideoFrameSink::description(const QString &name)
{
    // Converted before it is scaled: a tile larger than the frame (the main one) then costs a scale of the
    // painter's pixels, half the price of converting the scaled planes; a smaller tile costs a little more
    // than the other order would. BGRx is the painter's own format (QImage::Format_RGB32), drawn as it is.
    return QStringLiteral("videoconvert name=%1-input ! videoscale add-borders=false ! "
                          "capsfilter name=%1-size caps=video/x-raw,format=%2 ! "
                          "appsink name=%1 max-buffers=2 drop=true sync=false enable-last-sample=false")
        .arg(name, QLatin1String(PainterFormat));
}

bool VideoFrameSink::attach(GstElement *appsink)
{
    GstObject *parent = appsink ? gst_object_get_parent(GST_OBJECT(appsink)) : nullptr;
    if (!parent)
        return false;
    const QByteArray name = QByteArray(GST_OBJECT_NAME(appsink));
    GstElement *first = gst_bin_get_by_name(GST_BIN(parent), name + "-input");
    m_sizeFilter = gst_bin_get_by_name(GST_BIN(parent), name + "-size");
    gst_object_unref(parent);
    if (!first || !m_sizeFilter) {
        g_clear_object(&first);
        g_clear_object(&m_sizeFilter);
        return false;
    }
    gst_object_unref(m_sizeFilter); // the bin keeps it as long as frames flow through it
    GstPad *input = gst_element_get_static_pad(first, "sink");
    gst_pad_add_probe(
        input, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        [](GstPad *pad, GstPadProbeInfo *info, gpointer self) {
            return GstPadProbeReturn(VideoFrameSink::inputProbe(pad, info, self));
        },
        this, nullptr);
    gst_object_unref(input);
    gst_object_unref(first);

    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *sink, gpointer self) {
        return GstFlowReturn(VideoFrameSink::newSample(GST_ELEMENT(sink), self));
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, this, nullptr);
    return true;
}

void VideoFrameSink::reset()
{
    std::lock_guard lock(m_mutex);
    m_seenFrame = false;
}

std::optional<QSize> VideoFrameSink::deliveredSize(QSize inputSize, std::optional<QSize> wanted)
{
    if (!wanted || inputSize.isEmpty())
        return std::nullopt;
    const QSize size = wanted->isEmpty() ? inputSize : *wanted;
    return QSize(evenSide(size.width()), evenSide(size.height()));
}

// At the branch's input: its size is followed here, and a frame nobody wants goes no further.
unsigned VideoFrameSink::inputProbe(GstPad *, GstPadProbeInfo *info, void *self)
{
    auto *sink = static_cast<VideoFrameSink *>(self);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            const GstStructure *structure = gst_caps_get_structure(caps, 0);
            int width = 0, height = 0;
            if (gst_structure_get_int(structure, "width", &width) &&
                gst_structure_get_int(structure, "height", &height)) {
                std::lock_guard lock(sink->m_mutex);
                sink->m_inputSize = QSize(width, height);
            }
        }
        return GST_PAD_PROBE_OK;
    }

    bool first = false;
    bool changed = false;
    QSize input;
    {
        std::lock_guard lock(sink->m_mutex);
        input = sink->m_inputSize;
        first = !sink->m_seenFrame;
        changed = !first && input != sink->m_reportedSize;
        sink->m_seenFrame = true;
        sink->m_reportedSize = input;
    }
    if (first && sink->m_callbacks.firstFrame)
        sink->m_callbacks.firstFrame(input);
    if (changed && sink->m_callbacks.sizeChanged)
        sink->m_callbacks.sizeChanged(input);

    std::optional<QSize> wanted;
    if (sink->m_callbacks.frame)
        wanted = sink->m_callbacks.wantedSize ? sink->m_callbacks.wantedSize(input) : QSize();
    const std::optional<QSize> delivered = deliveredSize(input, wanted);
    if (!delivered)
        return GST_PAD_PROBE_DROP;
    bool renegotiate = false;
    {
        std::lock_guard lock(sink->m_mutex);
        renegotiate = *delivered != sink->m_deliveredSize;
        sink->m_deliveredSize = *delivered;
    }
    if (renegotiate) {
        // The scaler takes the new size from the next frame on.
        GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, PainterFormat, "width", G_TYPE_INT,
                                            delivered->width(), "height", G_TYPE_INT, delivered->height(),
                                            "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        g_object_set(sink->m_sizeFilter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    return GST_PAD_PROBE_OK;
}

int VideoFrameSink::newSample(GstElement *appsink, void *self)
{
    auto *sink = static_cast<VideoFrameSink *>(self);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink));
    if (!sample)
        return GST_FLOW_OK;
    auto mapped = std::make_unique<MappedFrame>();
    mapped->sample = sample;
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        !gst_video_frame_map(&mapped->frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    const GstVideoFrame &frame = mapped->frame;
    // The image reads the buffer in place; the buffer goes back to its pool when the last copy of the image
    // is gone.
    const QImage image(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_INFO_WIDTH(&info),
                       GST_VIDEO_INFO_HEIGHT(&info), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGB32,
                       releaseFrame, mapped.release());
    if (sink->m_callbacks.frame)
        sink->m_callbacks.frame(image);
    return GST_FLOW_OK;
}
