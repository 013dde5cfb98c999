#pragma once

// Owner: the GUI thread.

#include "ControlAction.h"

#include <QSizeF>
#include <QWidget>

class NamedImageView;

// One participant's tile: the render view handed to the engine, the placeholder shown while the participant is
// absent, and the network-quality icon in the top-left corner. A press on the tile is passed to its click action.
// The render view and the placeholder are never visible together.
class VideoCanvas : public QWidget
{
    Q_OBJECT
public:
    explicit VideoCanvas(const QRect &frame = {}, QWidget *parent = nullptr);

    // The plain view handed to the engine (RtcVideoCanvas::view); every child widget the engine puts into it is
    // kept filling it.
    QWidget *videoView() const { return m_videoView; }
    NamedImageView *placeholderView() const { return m_placeholderView; }
    NamedImageView *netstatView() const { return m_netstatView; }

    void setClickAction(std::function<void(VideoCanvas *tile)> action, QObject *target = nullptr);

    void setUserOnline(bool online);
    bool getUserOnline() const { return m_isUserOnline; }

    void setPlaceHolderHidden(bool hidden);
    bool getPlaceHolderHidden() const;

    // The engine's network-quality level (0 unknown, 1 excellent ... 6 down).
    void setNetstatStrength(qint64 quality);
    static QString netstatImageName(qint64 quality);

    void setVideoSize(const QSizeF &size) { m_videoSize = size; }
    QSizeF getVideoSize() const { return m_videoSize; }
    bool getVideoSizeValid() const { return m_videoSize.width() > 0 && m_videoSize.height() > 0; }

    // A flag the video area sets in its layouts; nothing in the tile's look depends on it.
    void setShowBoarder(bool show);
    bool getShowBoarder() const { return m_isShowBoarder; }

    void layoutSubViews();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setupSubViews();
    void fillVideoView();

    QWidget *m_videoView = nullptr;
    NamedImageView *m_placeholderView = nullptr;
    NamedImageView *m_netstatView = nullptr;
    bool m_isUserOnline = false;
    bool m_isShowBoarder = false;
    QSizeF m_videoSize{0, 0};
    ControlAction m_clickAction;
};
