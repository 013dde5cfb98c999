/*
 * Builds a participant tile from three children: a plain render view, a centred placeholder image
 * and a network-quality icon. layoutSubViews places them at construction, on every resize and on
 * setShowBoarder. The tile filters the render view's events, so any child put into that view is
 * stretched to fill it. setUserOnline goes through setPlaceHolderHidden, which shows the render
 * view and the placeholder in opposite ways, and a left press sends the tile to m_clickAction.
 */
#include "VideoCanvas.h"

#include "NamedImageView.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kPlaceholderSide = 128;
constexpr int kNetstatSide = 18;
constexpr int kNetstatInset = 10;
} // namespace

VideoCanvas::VideoCanvas(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setupSubViews();
    layoutSubViews();
}

void VideoCanvas::setupSubViews()
{
    m_videoView = new QWidget(this);
    // These starting geometries are overwritten by layoutSubViews, which the constructor calls
    // right after.
    m_videoView->setGeometry(0, 0, 176, 176);
    m_videoView->hide();
    // The filter lets eventFilter see the render view's resizes and the children added to it.
    m_videoView->installEventFilter(this);

    m_placeholderView = new NamedImageView(QStringLiteral("userNotEnter"), this);
    m_placeholderView->setGeometry(0, 0, 176, 176);

    m_netstatView = new NamedImageView(QStringLiteral("icon_red"), this);
    m_netstatView->setGeometry(10, 10, 18, 18);
}

void VideoCanvas::layoutSubViews()
{
    m_videoView->setGeometry(rect());
    // The placeholder is centred at 128 px: in a 300×200 tile it goes to (86, 36). In a tile
    // smaller than 128 the origin goes negative.
    m_placeholderView->setGeometry(width() / 2 - kPlaceholderSide / 2, height() / 2 - kPlaceholderSide / 2,
                                   kPlaceholderSide, kPlaceholderSide);
    m_netstatView->setGeometry(kNetstatInset, kNetstatInset, kNetstatSide, kNetstatSide);
}

void VideoCanvas::setClickAction(std::function<void(VideoCanvas *tile)> action, QObject *target)
{
    if (!action) {
        // A null is passed rather than wrapped, because a wrapper around an empty function would
        // throw std::bad_function_call when called.
        m_clickAction.set(nullptr, target);
        return;
    }
    // The wrapper ignores the sender it is given and always passes this tile.
    m_clickAction.set([this, action = std::move(action)](QObject *) { action(this); }, target);
}

void VideoCanvas::setUserOnline(bool online)
{
    m_isUserOnline = online;
    // The engine's renderer may leave parts of the view unpainted; they show black, as the tile does.
    m_videoView->setAutoFillBackground(true);
    QPalette palette = m_videoView->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_videoView->setPalette(palette);
    // Online hides the placeholder and shows the render view; offline does the reverse.
    setPlaceHolderHidden(online);
}

void VideoCanvas::setPlaceHolderHidden(bool hidden)
{
    m_placeholderView->setVisible(!hidden);
    m_videoView->setVisible(hidden);
}

bool VideoCanvas::getPlaceHolderHidden() const
{
    // isHidden reflects only an explicit hide of the placeholder, not whether the tile itself is
    // visible.
    return m_placeholderView->isHidden();
}

QString VideoCanvas::netstatImageName(qint64 quality)
{
    // 1 is green, 2 and 3 yellow, 4 and 5 red; 0, 6 and any other value give gray.
    switch (quality) {
    case 1:
        return QStringLiteral("icon_green");
    case 2:
    case 3:
        return QStringLiteral("icon_yellow");
    case 4:
    case 5:
        return QStringLiteral("icon_red");
    default:
        return QStringLiteral("icon_gray");
    }
}

void VideoCanvas::setNetstatStrength(qint64 quality)
{
    m_netstatView->setImageNamed(netstatImageName(quality));
}

void VideoCanvas::setShowBoarder(bool show)
{
    m_isShowBoarder = show;
    layoutSubViews();
}

void VideoCanvas::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // Only the exposed area is filled black, which is all this paint has to cover.
    painter.fillRect(event->rect(), Qt::black);
}

void VideoCanvas::mousePressEvent(QMouseEvent *event)
{
    // Consumed whether or not an action is set, so the press never reaches the area behind the tile.
    event->accept();
    // Only the primary button swaps tiles; a right or middle click is not a choice of tile.
    if (event->button() == Qt::LeftButton)
        m_clickAction.send(this);
}

void VideoCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubViews();
}

bool VideoCanvas::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_videoView) {
        switch (event->type()) {
        case QEvent::Resize:
        // A polished child is refitted in case polishing changed its geometry.
        case QEvent::ChildPolished:
            fillVideoView();
            break;
        case QEvent::ChildAdded:
            // The new child is still being constructed; size it once its constructor has run.
            QMetaObject::invokeMethod(this, &VideoCanvas::fillVideoView, Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VideoCanvas::fillVideoView()
{
    const QRect area = m_videoView->rect();
    // Only direct children are stretched; their own children keep their own layout.
    for (QWidget *child : m_videoView->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        child->setGeometry(area);
}
