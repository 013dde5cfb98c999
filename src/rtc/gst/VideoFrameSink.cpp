#include "VideoFrameSink.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

VideoFrameSink::VideoFrameSink(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {}

QString VideoFrameSink::description(const QString &name)
{
    return QStringLiteral("videoconvert ! video/x-raw,format=RGBx ! appsink name=%1 max-buffers=2 drop=true "
                          "sync=false enable-last-sample=false")
        .arg(name);
}

bool VideoFrameSink::attach(GstElement *appsink)
{
    if (!appsink)
        return false;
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

int VideoFrameSink::newSample(GstElement *appsink, void *self)
{
    auto *sink = static_cast<VideoFrameSink *>(self);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink));
    if (!sample)
        return GST_FLOW_OK;
    GstVideoInfo info;
    GstVideoFrame frame;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        !gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    const QSize size(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
    const QImage image = QImage(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), size.width(),
                                size.height(), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGBX8888)
                             .copy();
    gst_video_frame_unmap(&frame);
    gst_sample_unref(sample);

    bool first = false;
    bool changed = false;
    {
        std::lock_guard lock(sink->m_mutex);
        first = !sink->m_seenFrame;
        changed = !first && size != sink->m_size;
        sink->m_seenFrame = true;
        sink->m_size = size;
    }
    if (sink->m_callbacks.frame)
        sink->m_callbacks.frame(image);
    if (first && sink->m_callbacks.firstFrame)
        sink->m_callbacks.firstFrame(size);
    if (changed && sink->m_callbacks.sizeChanged)
        sink->m_callbacks.sizeChanged(size);
    return GST_FLOW_OK;
}
