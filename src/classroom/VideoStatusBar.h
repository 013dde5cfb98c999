#pragma once

// Owner: the GUI thread.

#include "ControlAction.h"

#include <QColor>
#include <QWidget>

class GatedTimer;
class NamedImageView;
class QLabel;

// The lesson clock along the bottom of the class view: the time since the lesson's start, red near the end and
// then a notice of the minutes left, beside the recording status. Hidden before the start and after the end;
// when the end passes it sends its action once. Times are seconds since 1970, read from Clock at every tick.
class VideoStatusBar : public QWidget
{
    Q_OBJECT
public:
    explicit VideoStatusBar(const QRect &frame = {}, QWidget *parent = nullptr);
    ~VideoStatusBar() override;

    void startCountBegin(double begin, double red, double warning, double end);
    void stopCount();
    // The end action; it is sent with the bar as sender. A target, when given, is not owned.
    void setStopAction(ControlAction::Function action, QObject *target = nullptr);
    void setRecStatusHidden(bool hidden);

    // One tick of the one-second timer; a tick after the count has stopped does nothing.
    void handleTimer();
    QString fomattedDisplayWithInterval(double now) const;

    bool isCounting() const;
    double countBegin() const { return m_countBegin; }
    double countBeginWithRedColor() const { return m_countBeginWithRedColor; }
    double countBeginWithRedColorWarning() const { return m_countBeginWithRedColorWarning; }
    double countEnd() const { return m_countEnd; }
    NamedImageView *imageViewTime() const { return m_imageViewTime; }
    QLabel *textViewTime() const { return m_textViewTime; }
    QLabel *textViewRecStatus() const { return m_textViewRecStatus; }
    QColor timeTextColor() const;
    static QColor myRedColor() { return QColor(229, 57, 59); }

    void layoutSubViews();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupSubViews();
    void setTimeTextColor(const QColor &color);
    void scheduleTick();

    NamedImageView *m_imageViewTime = nullptr;
    QLabel *m_textViewTime = nullptr;
    QLabel *m_textViewRecStatus = nullptr;
    GatedTimer *m_timerCount = nullptr;
    bool m_counting = false;
    double m_countBegin = 0;
    double m_countBeginWithRedColor = 0;
    double m_countBeginWithRedColorWarning = 0;
    double m_countEnd = 0;
    ControlAction m_stopAction;
};
