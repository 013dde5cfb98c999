#pragma once

// Threads: a renderer is made, attached and destroyed on the GUI thread, which alone touches its view and the
// child widget it paints in. pushFrame(), clear(), setMirrored(), latestFrame() and wantedFrameSize() may be
// called from any thread: the frame is kept under a mutex and the repaint is handed to the GUI thread with a
// queued call.
// A thread that feeds frames keeps the renderer alive with its shared pointer; the view may be destroyed at
// any moment, after which frames are simply dropped.

#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <atomic>
#include <memory>

// Holds one participant's latest video frame and paints it into a view: a child widget fills the view,
// follows its resizes, and draws the frame letterboxed on black, aspect kept and the whole frame visible.
class RtcVideoRenderer : public std::enable_shared_from_this<RtcVideoRenderer>
{
public:
    // GUI thread. Adds the painting widget to the view; the widget goes when the renderer does.
    static std::shared_ptr<RtcVideoRenderer> attach(QWidget *view);
    ~RtcVideoRenderer();
    RtcVideoRenderer(const RtcVideoRenderer &) = delete;
    RtcVideoRenderer &operator=(const RtcVideoRenderer &) = delete;

    // GUI thread: the view drawn into (null once it was destroyed) and the widget painting there.
    QWidget *view() const { return m_view; }
    QWidget *widget() const;
    // GUI thread: removes the widget from the view at once, even while a frame thread still holds the
    // renderer; later frames are dropped.
    void detachView();

    // Any thread. The frame is kept as it is, not copied: its pixels must stay as they are while it lives
    // (an image that owns them, or one whose clean-up function releases the buffer it reads).
    void pushFrame(const QImage &frame);
    void clear();
    void setMirrored(bool mirrored);
    bool isMirrored() const;
    QImage latestFrame() const;
    // The size, in device pixels, at which a frame of the given size is drawn in the view as it is now, so a
    // frame made at that size is drawn without scaling. Empty while the view is hidden or has no area.
    QSize wantedFrameSize(QSize frameSize) const;

    // Where a frame of the given size is drawn inside an area of the given size: as large as fits with its
    // aspect kept, centred. Empty when either size is empty.
    static QRect fitRect(QSize frameSize, QSize areaSize);
    // Where a frame is painted: at its own size, centred, when it is the fitted size but for the rounding of a
    // frame made for this area (its sides are made even), so that it is copied and not scaled; else fitRect.
    static QRect paintRect(QSize frameSize, QSize areaSize);

private:
    explicit RtcVideoRenderer(QWidget *view);
    void scheduleRepaint();
    void repaintView();

    // The painting widget's area in device pixels while it is shown, else empty; written by the widget.
    using Area = std::atomic<quint64>;
    static QSize areaSize(const Area &area);

    mutable QMutex m_mutex;
    std::shared_ptr<Area> m_area = std::make_shared<Area>(0);
    QImage m_frame;
    bool m_mirrored = false;
    std::atomic_bool m_repaintQueued = false;

    QPointer<QWidget> m_view;
    QPointer<QWidget> m_widget;
};
