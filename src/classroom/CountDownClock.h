#pragma once

// Owner: the GUI thread.

#include "ControlAction.h"

#include <QWidget>

class GatedTimer;
class NamedImageView;
class QLabel;

// The alarm-clock face in the middle of the class view while a lesson has not begun: the whole minutes left
// until the start, refreshed every second. When the start passes it sends its stop action once and hides.
// Times are seconds since 1970, read from Clock at every tick.
class CountDownClock : public QWidget
{
    Q_OBJECT
public:
    enum Status
    {
        NeverStarted = 0,
        Counting = 1,
        Stopped = 2
    };

    explicit CountDownClock(const QRect &frame = {}, QWidget *parent = nullptr);
    ~CountDownClock() override;

    void startCountDownUntil(double end);
    // Stops without sending anything, and clears the stop action (its target stays).
    void stopCount();
    // Sent with the clock as sender when the count-down ends. A target, when given, is not owned.
    void setStopAction(ControlAction::Function action, QObject *target = nullptr);
    int getCountDownStatus() const { return m_countDownStatus; }

    // One tick of the one-second timer; a tick after the clock has stopped does nothing.
    void handleTimer();
    QString fomattedNotice(double now) const;

    bool isCounting() const;
    double countDownEnd() const { return m_countDownEnd; }
    NamedImageView *imageViewAlarm() const { return m_imageViewAlarm; }
    QLabel *textViewNotice() const { return m_textViewNotice; }

    void layoutSubViews();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupSubViews();
    void scheduleTick();

    NamedImageView *m_imageViewAlarm = nullptr;
    QLabel *m_textViewNotice = nullptr;
    GatedTimer *m_timerCount = nullptr;
    double m_countDownEnd = 0;
    int m_countDownStatus = NeverStarted;
    ControlAction m_stopAction;
};
