/*
 * Runs the pre-lesson count-down as a single-shot timer that reschedules itself on every tick.
 * startCountDownUntil stores the end and shows the face. Each handleTimer reads Clock::now,
 * refreshes the minutes notice and schedules the next tick, until the end has passed. It then
 * sends the stop action, and stopCount hides the clock and clears the action. The alarm image
 * fills the widget and the notice sits in its lower half, laid out again on every resize.
 */
#include "CountDownClock.h"

#include "Clock.h"
#include "LocalizedStrings.h"
#include "NamedImageView.h"
#include "TimerGate.h"

#include <QLabel>
#include <cmath>
#include <limits>

namespace {
constexpr int kNoticeInset = 10;
} // namespace

CountDownClock::CountDownClock(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setupSubViews();
    layoutSubViews();
    hide();
    // Single-shot and precise: each tick sets its own delay from the clock, rather than relying on
    // a fixed repeat.
    m_timerCount = new GatedTimer(this);
    m_timerCount->setSingleShot(true);
    m_timerCount->setTimerType(Qt::PreciseTimer);
    connect(m_timerCount, &GatedTimer::timeout, this, &CountDownClock::handleTimer);
}

CountDownClock::~CountDownClock() = default;

void CountDownClock::setupSubViews()
{
    m_imageViewAlarm = new NamedImageView(QStringLiteral("grayAlarm"), this);
    m_imageViewAlarm->setGeometry(0, 0, 160, 160);

    m_textViewNotice = new QLabel(QStringLiteral("- - -"), this);
    m_textViewNotice->setGeometry(0, 0, 176, 176);
    // The notice passes mouse events through to what lies beneath it and cannot be selected.
    m_textViewNotice->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_textViewNotice->setTextInteractionFlags(Qt::NoTextInteraction);
    m_textViewNotice->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_textViewNotice->setWordWrap(true);
    QPalette palette = m_textViewNotice->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    m_textViewNotice->setPalette(palette);
}

void CountDownClock::layoutSubViews()
{
    m_imageViewAlarm->setGeometry(rect());
    // For a 160 by 160 clock, top is 90 and the notice is placed at (10, 90), 140 wide and 60
    // high.
    const int top = height() / 2 + kNoticeInset;
    m_textViewNotice->setGeometry(kNoticeInset, top, width() - 2 * kNoticeInset, height() - kNoticeInset - top);
}

void CountDownClock::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubViews();
}

void CountDownClock::startCountDownUntil(double end)
{
    // A second call while counting just replaces the end; either way the status goes straight to
    // Counting.
    m_countDownEnd = end;
    m_countDownStatus = Counting;
    scheduleTick();
    show();
}

void CountDownClock::scheduleTick()
{
    // The minutes shown turn at whole seconds before the end; each tick is aimed just past such a turn.
    m_timerCount->start(Clock::msUntilNextSecond(m_countDownEnd, Clock::now()));
}

void CountDownClock::stopCount()
{
    m_timerCount->stop();
    m_stopAction.clearAction();
    m_countDownStatus = Stopped;
    hide();
}

void CountDownClock::setStopAction(ControlAction::Function action, QObject *target)
{
    m_stopAction.set(std::move(action), target);
}

bool CountDownClock::isCounting() const
{
    return m_countDownStatus == Counting;
}

void CountDownClock::handleTimer()
{
    // A tick that arrives after stopCount is ignored.
    if (m_countDownStatus != Counting)
        return;
    const double now = Clock::now();
    // Strictly after: at exactly the end, one more notice is shown and another tick is scheduled.
    if (now > m_countDownEnd) {
        m_stopAction.send(this);
        // Stopping clears the action, so it is sent once.
        stopCount();
        return;
    }
    m_textViewNotice->setText(fomattedNotice(now));
    scheduleTick();
}

QString CountDownClock::fomattedNotice(double now) const
{
    // The whole minutes left come from Clock::minutesLeft and fill the localized notice template.
    return formatLocalized(localizedString(QStringLiteral("VIDEO_VIEW_COUNT_DOWN_CLOCK_NOTICE")),
                           {Clock::minutesLeft(m_countDownEnd, now)});
}
