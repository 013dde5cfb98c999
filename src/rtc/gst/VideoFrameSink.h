#pragma once

// Streaming threads. The end of a video branch: an appsink of RGBx frames whose every frame is copied into
// a QImage and handed to a callback, with the first frame and every size change reported on the way.

#include <QImage>
#include <QSize>
#include <functional>
#include <mutex>

typedef struct _GstElement GstElement;

class VideoFrameSink
{
public:
    struct Callbacks
    {
        std::function<void(const QImage &frame)> frame; // every frame (also the first)
        std::function<void(QSize size)> firstFrame;
        std::function<void(QSize size)> sizeChanged; // after the first frame
    };

    explicit VideoFrameSink(Callbacks callbacks);
    // The launch description of the branch's end, to put after the decoder or the tee.
    static QString description(const QString &name);
    // Takes over the appsink of that name from the bin.
    bool attach(GstElement *appsink);
    // Starts over: the next frame is a first frame again (after the video was stopped and restarted).
    void reset();

private:
    static int newSample(GstElement *appsink, void *self);

    Callbacks m_callbacks;
    std::mutex m_mutex;
    QSize m_size;
    bool m_seenFrame = false;
};
