#pragma once

// Owner: the GUI thread.

#include <QObject>
#include <QTimer>
#include <functional>

// While the modal settings window runs its loop, the "default mode" timers of the class (the control bar's
// delayed hiding, the overlay's 3.0 s, the one-second ticks of the two clocks) must not fire: they wait and
// catch up once the window has closed. Qt's modal loops run every timer, so those timers go through this gate.
class TimerGate : public QObject
{
    Q_OBJECT
public:
    static TimerGate &shared();

    bool isHeld() const { return m_holds > 0; }
    void hold();
    void release();

    // Holds the gate for its lifetime (the settings window wraps its modal loop in one).
    class Scope
    {
    public:
        Scope() { TimerGate::shared().hold(); }
        ~Scope() { TimerGate::shared().release(); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };

Q_SIGNALS:
    void released();

private:
    TimerGate() = default;
    int m_holds = 0;
};

// A timer that fires through the gate: a time-out that falls while the gate is held is kept and delivered
// once, soon after the gate is released (several ticks of a repeating timer collapse into one).
class GatedTimer : public QObject
{
    Q_OBJECT
public:
    explicit GatedTimer(QObject *parent = nullptr);

    void setSingleShot(bool singleShot) { m_timer.setSingleShot(singleShot); }
    bool isSingleShot() const { return m_timer.isSingleShot(); }
    void setInterval(int intervalMs) { m_timer.setInterval(intervalMs); }
    void setTimerType(Qt::TimerType type) { m_timer.setTimerType(type); }
    int interval() const { return m_timer.interval(); }

    void start();
    void start(int intervalMs);
    void stop();
    // Running, or holding a time-out until the gate opens.
    bool isActive() const { return m_timer.isActive() || m_pending; }

    // A one-shot call through the gate; it is dropped when context is destroyed first.
    static void singleShot(int intervalMs, QObject *context, std::function<void()> function);

Q_SIGNALS:
    void timeout();

private:
    void internalTimeout();
    void gateReleased();

    QTimer m_timer;
    bool m_pending = false;
};
