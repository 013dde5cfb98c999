#include "RtcVideoRenderer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QThread>

namespace {

// Paints one frame, filling its parent view. It takes no input, so a click reaches the view below it.
class RendererWidget : public QWidget
{
public:
    RendererWidget(QWidget *view, std::shared_ptr<std::atomic<quint64>> area) : QWidget(view), m_area(std::move(area))
    {
        setObjectName(QStringLiteral("rtcVideoRenderer"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(view->rect());
        view->installEventFilter(this);
        lower();
        show();
    }

    ~RendererWidget() override { m_area->store(0); }

    void setFrame(const QImage &frame, bool mirrored)
    {
        m_frame = frame;
        m_mirrored = mirrored;
        update();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }

    // The frames are made at the size shown, and not at all while hidden (a hidden tile's ancestors send
    // the hide here too).
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Resize: {
            const QSize area = isVisible() ? (QSizeF(size()) * devicePixelRatioF()).toSize() : QSize();
            m_area->store(quint64(quint32(area.width())) << 32 | quint32(area.height()));
            break;
        }
        default:
            break;
        }
        return QWidget::event(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        const QRect target = RtcVideoRenderer::paintRect(m_frame.size(), size());
        if (target.isEmpty())
            return;
        // Filtering only where the frame is scaled: a smooth painter scales even a frame of the target's size
        // (on the painter's thread pool), and so does the mirror's transform.
        if (target.size() != m_frame.size())
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (m_mirrored) {
            // Flip around the target's vertical centre line.
            painter.translate(2 * target.x() + target.width(), 0);
            painter.scale(-1, 1);
        }
        painter.drawImage(target, m_frame);
    }

private:
    std::shared_ptr<std::atomic<quint64>> m_area;
    QImage m_frame;
    bool m_mirrored = false;
};

} // namespace

std::shared_ptr<RtcVideoRenderer> RtcVideoRenderer::attach(QWidget *view)
{
    return std::shared_ptr<RtcVideoRenderer>(new RtcVideoRenderer(view));
}

RtcVideoRenderer::RtcVideoRenderer(QWidget *view) : m_view(view)
{
    if (view)
        m_widget = new RendererWidget(view, m_area);
}

RtcVideoRenderer::~RtcVideoRenderer()
{
    if (!m_widget)
        return;
    if (QThread::currentThread() == m_widget->thread()) {
        delete m_widget.data();
    } else if (QCoreApplication *application = QCoreApplication::instance()) {
        // The last owner was a frame thread: the widget can only go on its own thread.
        QMetaObject::invokeMethod(
            application, [widget = m_widget] { delete widget.data(); }, Qt::QueuedConnection);
    }
}

QWidget *RtcVideoRenderer::widget() const
{
    return m_widget;
}

void RtcVideoRenderer::detachView()
{
    delete m_widget.data();
    m_view.clear();
}

void RtcVideoRenderer::pushFrame(const QImage &frame)
{
    {
        QMutexLocker locker(&m_mutex);
        m_frame = frame;
    }
    scheduleRepaint();
}

QSize RtcVideoRenderer::areaSize(const Area &area)
{
    const quint64 packed = area.load();
    return QSize(int(packed >> 32), int(packed & 0xffffffffu));
}

QSize RtcVideoRenderer::wantedFrameSize(QSize frameSize) const
{
    return fitRect(frameSize, areaSize(*m_area)).size();
}

void RtcVideoRenderer::clear()
{
    {
        QMutexLocker locker(&m_mutex);
        m_frame = QImage();
    }
    scheduleRepaint();
}

void RtcVideoRenderer::setMirrored(bool mirrored)
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_mirrored == mirrored)
            return;
        m_mirrored = mirrored;
    }
    scheduleRepaint();
}

bool RtcVideoRenderer::isMirrored() const
{
    QMutexLocker locker(&m_mutex);
    return m_mirrored;
}

QImage RtcVideoRenderer::latestFrame() const
{
    QMutexLocker locker(&m_mutex);
    return m_frame;
}

void RtcVideoRenderer::scheduleRepaint()
{
    QCoreApplication *application = QCoreApplication::instance();
    // One repaint waiting at a time is enough: it draws whatever frame is latest when it runs.
    if (!application || m_repaintQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(
        application,
        [weak = weak_from_this()] {
            if (const std::shared_ptr<RtcVideoRenderer> self = weak.lock())
                self->repaintView();
        },
        Qt::QueuedConnection);
}

void RtcVideoRenderer::repaintView()
{
    m_repaintQueued = false;
    QImage frame;
    bool mirrored = false;
    {
        QMutexLocker locker(&m_mutex);
        frame = m_frame;
        mirrored = m_mirrored;
    }
    if (auto *widget = static_cast<RendererWidget *>(m_widget.data()))
        widget->setFrame(frame, mirrored);
}

QRect RtcVideoRenderer::paintRect(QSize frameSize, QSize areaSize)
{
    const QRect fitted = fitRect(frameSize, areaSize);
    // A frame made for this area is at most a pixel short on each side (even sides), and its own fitted
    // size can round a pixel the other way.
    constexpr int RoundingSlack = 2;
    const QSize shortBy = fitted.size() - frameSize;
    if (fitted.isEmpty() || shortBy.width() < 0 || shortBy.height() < 0 || shortBy.width() > RoundingSlack ||
        shortBy.height() > RoundingSlack)
        return fitted;
    return QRect(QPoint((areaSize.width() - frameSize.width()) / 2, (areaSize.height() - frameSize.height()) / 2),
                 frameSize);
}

QRect RtcVideoRenderer::fitRect(QSize frameSize, QSize areaSize)
{
    if (frameSize.isEmpty() || areaSize.isEmpty())
        return {};
    const qint64 frameWidth = frameSize.width(), frameHeight = frameSize.height();
    const qint64 areaWidth = areaSize.width(), areaHeight = areaSize.height();
    qint64 width = areaWidth, height = areaHeight;
    // Compare the aspects without division: the wider one is bound by the area's width.
    if (frameWidth * areaHeight > frameHeight * areaWidth)
        height = (areaWidth * frameHeight * 2 + frameWidth) / (frameWidth * 2);
    else
        width = (areaHeight * frameWidth * 2 + frameHeight) / (frameHeight * 2);
    return QRect(int((areaWidth - width) / 2), int((areaHeight - height) / 2), int(width), int(height));
}
