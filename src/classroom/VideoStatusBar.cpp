/*
 * Drives the lesson clock strip. The constructor builds the icon and labels, places them, hides
 * the bar and the recording status, and creates a single-shot precise timer. startCountBegin
 * stores the four times and arms the timer. Each handleTimer call reads Clock, updates visibility,
 * colour and text, and arms the timer again. The chain ends only when m_counting is cleared, by
 * stopCount or by passing the end.
 */
#include "VideoStatusBar.h"

#include "Clock.h"
#include "LocalizedFont.h"
#include "LocalizedStrings.h"
#include "NamedImageView.h"
#include "TimerGate.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>
#include <limits>

namespace {
// Cuts toward zero into the 32-bit range, as the lesson clock's whole seconds and minutes are held.
int truncatedInt(double value)
{
    // NaN becomes 0, and values beyond the int range stick at its limits instead of overflowing
    // the cast.
    if (std::isnan(value))
        return 0;
    const double cut = std::trunc(value);
    if (cut >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (cut <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(cut);
}

QLabel *makeText(const QString &text, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // The label ignores the mouse, so presses over it reach the widgets below.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setFont(localizedFont(QStringLiteral("GLOBAL_FONT_18_NAME"), QStringLiteral("GLOBAL_FONT_18_SIZE")));
    return label;
}
} // namespace

VideoStatusBar::VideoStatusBar(const QRect &frame, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    setupSubViews();
    layoutSubViews();
    hide();
    // This must follow setupSubViews, which creates the label it hides.
    setRecStatusHidden(true);
    m_timerCount = new GatedTimer(this);
    // Because the timer is single-shot, only the tick that just ran re-arms it, so a stopped count
    // leaves no repeating timer behind.
    m_timerCount->setSingleShot(true);
    m_timerCount->setTimerType(Qt::PreciseTimer);
    connect(m_timerCount, &GatedTimer::timeout, this, &VideoStatusBar::handleTimer);
}

VideoStatusBar::~VideoStatusBar() = default;

void VideoStatusBar::setupSubViews()
{
    m_imageViewTime = new NamedImageView(QStringLiteral("whiteClock"), this);
    m_textViewTime = makeText(QStringLiteral("00:00:00"), Qt::white, this);
    m_textViewRecStatus =
        makeText(localizedString(QStringLiteral("VIDEO_VIEW_RECORD_STATUS")), QColor(3, 213, 42), this);
}

void VideoStatusBar::layoutSubViews()
{
    const QRect icon(32, 132, 24, 24);
    m_imageViewTime->setGeometry(icon);
    const int iconCentreY = icon.top() + icon.height() / 2;
    const int timeLeft = icon.left() + icon.width() + 12;
    m_textViewTime->setGeometry(timeLeft, iconCentreY - 17, width() / 2 - timeLeft, 26);
    const int recTop = icon.top() - 8;
    // With the 180-high bars frame, the recording label starts at 124 and is 180 - 24 - 124 = 32
    // high, at the same level as the time text.
    m_textViewRecStatus->setGeometry(width() - 130, recTop, 98, height() - 24 - recTop);
}

void VideoStatusBar::paintEvent(QPaintEvent *)
{
    // The shade is darkest along the bottom edge and fades out upward.
    QPainter painter(this);
    QLinearGradient shade(0, height(), 0, 0);
    shade.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.1f));
    shade.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.00001f));
    painter.fillRect(rect(), shade);
}

void VideoStatusBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSubViews();
}

void VideoStatusBar::setTimeTextColor(const QColor &color)
{
    QPalette palette = m_textViewTime->palette();
    palette.setColor(QPalette::WindowText, color);
    m_textViewTime->setPalette(palette);
}

QColor VideoStatusBar::timeTextColor() const
{
    return m_textViewTime->palette().color(QPalette::WindowText);
}

void VideoStatusBar::startCountBegin(double begin, double red, double warning, double end)
{
    // A new start never leaves the previous count running, even when it schedules nothing itself.
    m_timerCount->stop();
    m_counting = false;
    m_countBegin = begin;
    m_countBeginWithRedColor = red;
    m_countBeginWithRedColorWarning = warning;
    m_countEnd = end;

    // The icon and colour return to white before the range is checked, so even an empty range
    // clears an earlier red state. Visibility is not changed here.
    m_imageViewTime->setImageNamed(QStringLiteral("whiteClock"));
    setTimeTextColor(Qt::white);

    if (begin >= end)
        return;
    // An early warning time is pushed to the end, and an early red time is pushed to the warning
    // time. For example, begin 1000, red 900, warning 2000 and end 3000 turn red at 2000.
    if (m_countBeginWithRedColorWarning < begin)
        m_countBeginWithRedColorWarning = end;
    if (m_countBeginWithRedColor < begin)
        m_countBeginWithRedColor = m_countBeginWithRedColorWarning;
    m_counting = true;
    scheduleTick();
}

void VideoStatusBar::scheduleTick()
{
    // Each tick is aimed just past the turn of a displayed second, so no second is shown twice or skipped.
    m_timerCount->start(Clock::msUntilNextSecond(m_countBegin, Clock::now()));
}

void VideoStatusBar::stopCount()
{
    m_counting = false;
    m_timerCount->stop();
    hide();
}

bool VideoStatusBar::isCounting() const
{
    return m_counting;
}

void VideoStatusBar::setStopAction(ControlAction::Function action, QObject *target)
{
    m_stopAction.set(std::move(action), target);
}

void VideoStatusBar::setRecStatusHidden(bool hidden)
{
    m_textViewRecStatus->setHidden(hidden);
}

void VideoStatusBar::handleTimer()
{
    if (!m_counting)
        return;
    const double now = Clock::now();
    // Before the start, the bar stays hidden and keeps polling.
    if (now < m_countBegin) {
        hide();
        scheduleTick();
        return;
    }
    if (now > m_countEnd) {
        // stopCount clears m_counting first, so the action goes out once and no later tick can
        // send it again.
        stopCount();
        m_stopAction.send(this);
        return;
    }
    show();
    // Red is never undone by a tick; only the next startCountBegin restores white.
    if (now > m_countBeginWithRedColor) {
        m_imageViewTime->setImageNamed(QStringLiteral("redClock"));
        setTimeTextColor(myRedColor());
    }
    m_textViewTime->setText(fomattedDisplayWithInterval(now));
    scheduleTick();
}

QString VideoStatusBar::fomattedDisplayWithInterval(double now) const
{
    const int elapsed = truncatedInt(now - m_countBegin);
    // Hours wrap at 24, so 3725 elapsed seconds show as 01:02:05.
    const int hours = (elapsed / 3600) % 24;
    const int minutes = (elapsed / 60) % 60;
    const int seconds = elapsed % 60;
    // The plain time appears only strictly between begin and the warning time. From the warning
    // time on, the localized notice is filled with the same three fields plus the minutes left
    // until the end.
    if (m_countBegin < now && now < m_countBeginWithRedColorWarning) {
        return QStringLiteral("%1:%2:%3")
            .arg(hours, 2, 10, QLatin1Char('0'))
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(seconds, 2, 10, QLatin1Char('0'));
    }
    return formatLocalized(localizedString(QStringLiteral("VIDEO_VIEW_COUNTDOWN_NOTICE")),
                           {hours, minutes, seconds, Clock::minutesLeft(m_countEnd, now)});
}
