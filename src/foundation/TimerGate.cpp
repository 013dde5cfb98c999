#include "TimerGate.h"

TimerGate &TimerGate::shared()
{
    static TimerGate *gate = new TimerGate;
    return *gate;
}

void TimerGate::hold()
{
    ++m_holds;
}

void TimerGate::release()
{
    if (m_holds == 0)
        return;
    if (--m_holds == 0)
        Q_EMIT released();
}

GatedTimer::GatedTimer(QObject *parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &GatedTimer::internalTimeout);
    // Queued, so that the held time-outs fire after the modal loop has fully returned.
    connect(&TimerGate::shared(), &TimerGate::released, this, &GatedTimer::gateReleased, Qt::QueuedConnection);
}

void GatedTimer::start()
{
    m_pending = false;
    m_timer.start();
}

void GatedTimer::start(int intervalMs)
{
    m_pending = false;
    m_timer.start(intervalMs);
}

void GatedTimer::stop()
{
    m_pending = false;
    m_timer.stop();
}

void GatedTimer::internalTimeout()
{
    if (TimerGate::shared().isHeld()) {
        m_pending = true;
        return;
    }
    // A tick that comes after the release but before the held one is delivered stands for both.
    m_pending = false;
    Q_EMIT timeout();
}

void GatedTimer::gateReleased()
{
    if (!m_pending || TimerGate::shared().isHeld())
        return;
    m_pending = false;
    Q_EMIT timeout();
}

void GatedTimer::singleShot(int intervalMs, QObject *context, std::function<void()> function)
{
    if (!context || !function)
        return;
    auto *timer = new GatedTimer(context);
    timer->setSingleShot(true);
    connect(timer, &GatedTimer::timeout, context, [timer, function = std::move(function)] {
        timer->deleteLater();
        function();
    });
    timer->start(intervalMs);
}
