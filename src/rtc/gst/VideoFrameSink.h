#pragma once

// Streaming threads. The end of a video branch: frames scaled to the size their view shows them at and
// converted to the view's pixel format there, handed to a callback without a copy, with the first frame and
// every size change of the branch's input reported on the way. Frames that nobody wants are dropped before
// any of that work.

#include <QImage>
#include <QSize>
#include <functional>
#include <mutex>
#include <optional>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstPadProbeInfo GstPadProbeInfo;

class VideoFrameSink
{
public:
    struct Callbacks
    {
        // Every frame delivered (also the first); the image keeps the frame's memory alive as long as it lives.
        std::function<void(const QImage &frame)> frame;
        std::function<void(QSize size)> firstFrame;  // the input's size
        std::function<void(QSize size)> sizeChanged; // after the first frame
        // The size to deliver a frame of the given input size at: none for a frame that nobody wants, an empty
        // size for the input's own size. Without it every frame is delivered at its own size; without a frame
        // callback none is.
        std::function<std::optional<QSize>(QSize inputSize)> wantedSize;
    };

    explicit VideoFrameSink(Callbacks callbacks);
    // The launch description of the branch's end, to put after the decoder or the tee.
    static QString description(const QString &name);
    // Takes over the appsink of that name, and the elements before it, from the bin holding them.
    bool attach(GstElement *appsink);
    // Starts over: the next frame is a first frame again (after the video was stopped and restarted).
    void reset();

    // The size frames are delivered at for an input size and a wanted size (see Callbacks::wantedSize):
    // even sides of at least 2 and at most the largest size a frame may have, or none when nothing is wanted.
    static std::optional<QSize> deliveredSize(QSize inputSize, std::optional<QSize> wanted);

private:
    static int newSample(GstElement *appsink, void *self);
    static unsigned inputProbe(GstPad *pad, GstPadProbeInfo *info, void *self);

    Callbacks m_callbacks;
    GstElement *m_sizeFilter = nullptr; // held by its bin, which outlives the branch's streaming
    std::mutex m_mutex;
    QSize m_inputSize;    // from the input's caps
    QSize m_reportedSize; // the size last reported as first frame or change
    QSize m_deliveredSize;
    bool m_seenFrame = false;
};
