#pragma once

// Owner: the GUI thread.

#include "ControlAction.h"

#include <QList>
#include <QSizeF>
#include <QWidget>

class CountDownClock;
class VideoCanvas;
class VideoControlBar;
class VideoStatusBar;

// The class view: one tile per role, the count-down clock, the lesson status bar and the control bar. It places
// the tiles in the large-and-small layout (mode 1) or side by side (any other mode) from each tile's online flag
// and video size; it knows nothing of the engine or the network.
class VideoView : public QWidget
{
    Q_OBJECT
public:
    enum UserType : qint64
    {
        Student = 0,
        Teacher = 1,
        Assistant = 3 // as the platform numbers it; any type but 0 and 1 shows as the assistant
    };
    enum LayoutMode : int
    {
        SideBySide = 0,
        SmallLarge = 1
    };

    explicit VideoView(const QRect &frame, QWidget *parent = nullptr);

    VideoCanvas *videoCanvasTeacher() const { return m_videoCanvasTeacher; }
    VideoCanvas *videoCanvasStudent() const { return m_videoCanvasStudent; }
    VideoCanvas *videoCanvasAssistant() const { return m_videoCanvasAssistant; }
    CountDownClock *countDownClock() const { return m_countDownClock; }
    VideoStatusBar *statusBar() const { return m_statusBar; }
    VideoControlBar *controlBar() const { return m_controlBar; }

    int layoutMode() const { return m_layoutMode; }
    qint64 userType() const { return m_userType; }
    // Position 0 is the large tile of the large-and-small layout, 1 and 2 the small ones.
    QList<VideoCanvas *> slCanvasArray() const { return m_slCanvasArray; }

    // Refills the tile order from the local user's type (0 student, 1 teacher, other assistant); no layout runs.
    void setUserTypeMine(qint64 userType);
    // Runs the layout of the current mode.
    void invalidateViewLayout();
    void layoutSubViews() { invalidateViewLayout(); }
    // Toggles between the two layouts and runs the new one.
    void changeViewLayoutMode();

    // Shows and starts the count-down clock; in the large-and-small layout the large tile's placeholder is hidden
    // while the start lies ahead.
    void startCountDownUntil(double time);
    // The count-down clock's stop action.
    void setStopAction(ControlAction::Function action, QObject *target = nullptr);

    // The camera switch, the action of both camera-switch shortcuts (it does not touch the mirror mode).
    void switchMirrorMode();

    // A tile's click: in the large-and-small layout the clicked small tile becomes the large one.
    void videoCanvasClicked(VideoCanvas *tile);

    static QSizeF maxSameRatioSizeIn(const QSizeF &container, const QSizeF &ratio);
    static qsizetype indexOfCanvas(VideoCanvas *tile, const QList<VideoCanvas *> &list);

    // Showing the area lays it out and gives the control bar its first images again.
    void setVisible(bool visible) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    // A resized area lays itself out again, as its owner would on a window resize.
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupSubViews();
    void setupVideoView(const QRect &frame);
    void installShortcutKey();
    void layoutSmallLargeView();
    void layoutLeftRightView();
    // The tiles in user-type order: first, second, and the local user's own tile.
    std::array<VideoCanvas *, 3> tilesInUserTypeOrder() const;
    void raiseClockAndBars();

    VideoCanvas *m_videoCanvasTeacher = nullptr;
    VideoCanvas *m_videoCanvasStudent = nullptr;
    VideoCanvas *m_videoCanvasAssistant = nullptr;
    CountDownClock *m_countDownClock = nullptr;
    VideoStatusBar *m_statusBar = nullptr;
    VideoControlBar *m_controlBar = nullptr;
    int m_layoutMode = SmallLarge;
    qint64 m_userType = Student;
    QList<VideoCanvas *> m_slCanvasArray;
    // Absent until construction has placed the clock and the bars once.
    bool m_slCanvasArrayExists = false;
};
