#pragma once

// Owner: the GUI thread.

#include <QLabel>
#include <QPointer>
#include <QTimer>

class QGraphicsOpacityEffect;
class QPropertyAnimation;

// One toast: a short white text on a translucent grey rounded box. It owns its fade (the delay and the
// animation), so removing the toast cancels a fade that has not run yet.
class ToastView : public QLabel
{
    Q_OBJECT
public:
    explicit ToastView(QWidget *parent = nullptr);

    static QColor backgroundColor() { return QColor::fromRgbF(0.55f, 0.55f, 0.55f, 0.30f); }

    double opacity() const;
    bool isFading() const;
    // Starts the fade after delayMs; fadeStarts is called then, on the GUI thread.
    void scheduleFade(int delayMs, std::function<void(ToastView *)> fadeStarts);
    // Fades from opaque to transparent; finished is called when the fade has run to its end.
    void fadeOut(int durationMs, std::function<void(ToastView *)> finished);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QTimer m_fadeDelay;
    QPointer<QPropertyAnimation> m_fade;
};
