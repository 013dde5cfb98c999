/*
 * Builds the class view's three role tiles, the count-down clock and both bars, and applies
 * VideoLayout's placements to them. In the large-and-small mode, m_slCanvasArray decides which
 * tile sits in each position, and clicks reorder it. The side-by-side mode uses the fixed
 * user-type order from tilesInUserTypeOrder, but only once the order list holds three tiles. Every
 * layout re-raises the tiles, then the clock, the status bar and the control bar, so the controls
 * stay on top.
 */
#include "VideoView.h"

#include "CameraSwitchShortcuts.h"
#include "Clock.h"
#include "CountDownClock.h"
#include "SharedState.h"
#include "VideoCanvas.h"
#include "VideoControlBar.h"
#include "VideoLayout.h"
#include "VideoStatusBar.h"

#include <QMouseEvent>
#include <cmath>

namespace {
// Whole pixels for a frame of fractional points; neighbouring tiles keep sharing their edge.
QRect pixelRect(const QRectF &frame)
{
    // Edges are rounded rather than sizes. A frame from 10.4 to 250.7 becomes 10 to 251, width
    // 241, and a neighbour starting at 250.7 also starts at 251.
    const int left = int(std::lround(frame.left()));
    const int top = int(std::lround(frame.top()));
    const int right = int(std::lround(frame.right()));
    const int bottom = int(std::lround(frame.bottom()));
    return QRect(left, top, right - left, bottom - top);
}

VideoLayout::TileState stateOf(const VideoCanvas *tile)
{
    return {tile->getUserOnline(), tile->getVideoSize()};
}

void apply(VideoCanvas *tile, const VideoLayout::TilePlacement &placement)
{
    // Only the properties the layout filled are set, so an empty field leaves the tile's current
    // value alone.
    if (placement.border)
        tile->setShowBoarder(*placement.border);
    if (placement.frame)
        tile->setGeometry(pixelRect(*placement.frame));
    if (placement.placeholderHidden)
        tile->setPlaceHolderHidden(*placement.placeholderHidden);
    if (placement.hidden)
        tile->setHidden(*placement.hidden);
}
} // namespace

VideoView::VideoView(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setupVideoView(frame);
    setupSubViews();
    // The flag is still false here, so the list stays empty, no tile is moved, and only the clock
    // and bars are placed. Setting the flag afterwards lets the next large-and-small layout fill
    // the default order.
    layoutSmallLargeView();
    m_layoutMode = SmallLarge;
    m_slCanvasArray.clear();
    m_slCanvasArrayExists = true;

    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);

    installShortcutKey();
}

void VideoView::setupVideoView(const QRect &frame)
{
    const QRect quarter(0, 0, frame.width() / 4, frame.height() / 4);
    auto makeTile = [this](const QRect &tileFrame) {
        auto *tile = new VideoCanvas(tileFrame, this);
        tile->setUserOnline(false);
        tile->setClickAction([this](VideoCanvas *clicked) { videoCanvasClicked(clicked); }, this);
        return tile;
    };
    m_videoCanvasTeacher = makeTile(frame);
    m_videoCanvasAssistant = makeTile(quarter);
    m_videoCanvasStudent = makeTile(quarter);
}

void VideoView::setupSubViews()
{
    m_countDownClock = new CountDownClock(QRect(0, 0, 128, 128), this);
    m_statusBar = new VideoStatusBar(QRect(0, 0, 500, 32), this);
    m_controlBar = new VideoControlBar(QRect(0, 0, 500, 64), this);
}

void VideoView::installShortcutKey()
{
    CameraSwitchShortcuts::install(this);
}

void VideoView::switchMirrorMode()
{
    CameraSwitchShortcuts::switchCamera(this, SharedState::shared());
}

std::array<VideoCanvas *, 3> VideoView::tilesInUserTypeOrder() const
{
    switch (m_userType) {
    case Student:
        // The local user's own tile is always last. A student sees teacher then assistant, a
        // teacher sees student then assistant, and any other type sees teacher then student.
        return {m_videoCanvasTeacher, m_videoCanvasAssistant, m_videoCanvasStudent};
    case Teacher:
        return {m_videoCanvasStudent, m_videoCanvasAssistant, m_videoCanvasTeacher};
    default:
        return {m_videoCanvasTeacher, m_videoCanvasStudent, m_videoCanvasAssistant};
    }
}

void VideoView::setUserTypeMine(qint64 userType)
{
    m_userType = userType;
    const auto order = tilesInUserTypeOrder();
    // This replaces any order that earlier clicks made.
    m_slCanvasArray = QList<VideoCanvas *>(order.begin(), order.end());
}

void VideoView::invalidateViewLayout()
{
    if (m_layoutMode == SmallLarge)
        layoutSmallLargeView();
    else
        layoutLeftRightView();
}

void VideoView::changeViewLayoutMode()
{
    m_layoutMode = m_layoutMode == SmallLarge ? SideBySide : SmallLarge;
    invalidateViewLayout();
}

void VideoView::raiseClockAndBars()
{
    m_countDownClock->raise();
    m_statusBar->raise();
    m_controlBar->raise();
}

void VideoView::layoutSmallLargeView()
{
    if (m_slCanvasArrayExists && m_slCanvasArray.isEmpty())
        m_slCanvasArray = {m_videoCanvasTeacher, m_videoCanvasAssistant, m_videoCanvasStudent};
    // Raising in list order puts positions 1 and 2 above the large tile.
    for (VideoCanvas *tile : std::as_const(m_slCanvasArray))
        tile->raise();
    raiseClockAndBars();

    std::array<VideoLayout::TileState, 3> states;
    for (qsizetype position = 0; position < m_slCanvasArray.size() && position < 3; ++position)
        states[position] = stateOf(m_slCanvasArray[position]);
    const auto placement = VideoLayout::smallLarge(size(), states, m_countDownClock->getCountDownStatus());
    // With fewer than three tiles listed, the missing positions count as offline and nothing is
    // applied to any tile.
    if (m_slCanvasArray.size() == 3) {
        for (int position = 0; position < 3; ++position)
            apply(m_slCanvasArray[position], placement.tiles[position]);
    }
    m_countDownClock->setGeometry(pixelRect(placement.countDownClock));
    m_statusBar->setGeometry(pixelRect(placement.bars));
    m_controlBar->setGeometry(pixelRect(placement.bars));
}

void VideoView::layoutLeftRightView()
{
    m_videoCanvasTeacher->raise();
    m_videoCanvasAssistant->raise();
    m_videoCanvasStudent->raise();
    raiseClockAndBars();

    const auto tiles = tilesInUserTypeOrder();
    // Only the tiles of the tile order list take part; before it is filled nobody counts as online.
    std::array<VideoLayout::TileState, 3> states;
    const bool ordered = m_slCanvasArray.size() == 3;
    if (ordered) {
        for (int index = 0; index < 3; ++index)
            states[index] = stateOf(tiles[index]);
    }
    const auto placement = VideoLayout::leftRight(size(), states);
    if (ordered) {
        for (int index = 0; index < 3; ++index)
            apply(tiles[index], placement.tiles[index]);
    }
    m_countDownClock->setGeometry(pixelRect(placement.countDownClock));
    m_statusBar->setGeometry(pixelRect(placement.bars));
    m_controlBar->setGeometry(pixelRect(placement.bars));
}

void VideoView::startCountDownUntil(double time)
{
    m_countDownClock->startCountDownUntil(time);
    // The placeholder is hidden while the current time has not passed the start.
    if (m_layoutMode == SmallLarge && !m_slCanvasArray.isEmpty())
        m_slCanvasArray.first()->setPlaceHolderHidden(Clock::now() <= time);
}

void VideoView::setStopAction(ControlAction::Function action, QObject *target)
{
    m_countDownClock->setStopAction(std::move(action), target);
}

void VideoView::videoCanvasClicked(VideoCanvas *tile)
{
    if (m_layoutMode != SmallLarge || m_slCanvasArray.isEmpty() || m_slCanvasArray.first() == tile)
        return;
    const qsizetype position = indexOfCanvas(tile, m_slCanvasArray);
    // indexOfCanvas reports a tile that is not in the list as the list's size, so this check
    // rejects it. Clicking the student in [teacher, assistant, student] gives [student, assistant,
    // teacher].
    if (position == 0 || position >= m_slCanvasArray.size())
        return;
    m_slCanvasArray[position] = m_slCanvasArray.first();
    m_slCanvasArray[0] = tile;
    layoutSmallLargeView();
}

QSizeF VideoView::maxSameRatioSizeIn(const QSizeF &container, const QSizeF &ratio)
{
    return VideoLayout::maxSameRatioSize(container, ratio);
}

qsizetype VideoView::indexOfCanvas(VideoCanvas *tile, const QList<VideoCanvas *> &list)
{
    const qsizetype index = list.indexOf(tile);
    return index < 0 ? list.size() : index;
}

void VideoView::setVisible(bool visible)
{
    // The earlier state is read before the change, so layout and the control-bar reset run only
    // when a hidden view is shown.
    const bool wasHidden = isHidden();
    QWidget::setVisible(visible);
    // The camera-switch keys belong to other applications while the class view is not shown.
    CameraSwitchShortcuts::setShown(!isHidden());
    if (visible && wasHidden) {
        invalidateViewLayout();
        m_controlBar->resetControls();
    }
}

void VideoView::mousePressEvent(QMouseEvent *event)
{
    // A press on the black background stops here; it is not the window's to handle.
    event->accept();
}

void VideoView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A hidden view skips layout; setVisible lays it out when it is shown.
    if (!isHidden())
        invalidateViewLayout();
}
