#pragma once

// Owner: the GUI thread.

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

// The volume row's value bar: a thin grey track, a red fill up to the value and a round red knob, with a soft
// glow. While it is dragged it posts "LXScrubbingBarChangedNotification" (object: a map with the value under
// "LXScrubbingBarValue") at most every 80 ms, and on release it posts the final value when that differs from
// the last one posted, so the last step of a drag is never lost. Values set by the owner post nothing.
class LXScrubbingBar : public QWidget
{
    Q_OBJECT
public:
    static inline const QString changedNotification = QStringLiteral("LXScrubbingBarChangedNotification");
    static inline const QString valueKey = QStringLiteral("LXScrubbingBarValue");

    explicit LXScrubbingBar(QWidget *parent = nullptr);

    double minValue() const { return m_minValue; }
    void setMinValue(double value) { m_minValue = value; }
    double maxValue() const { return m_maxValue; }
    void setMaxValue(double value) { m_maxValue = value; }
    double doubleValue() const { return m_value; }
    // Redraws at once; posts nothing.
    void setDoubleValue(double value);

    bool isMouseDown() const { return m_isMouseDown; }
    double glowingSize() const { return m_glowingSize; }
    QColor leftColor() const { return m_leftColor; }
    // Shortest time between two posts during a drag.
    void setPostIntervalMs(int intervalMs) { m_postIntervalMs = intervalMs; }

    // The value a pointer at x gives on a bar of the given width.
    static double valueAt(double x, double width, double minimum, double maximum);
    // Where the track, the fill and the knob go (y down from the top, as painted).
    struct Geometry
    {
        QRectF track;
        QRectF fill;
        QRectF knob;
    };
    static Geometry geometryFor(QSizeF size, double value, double maximum);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void dragTo(double x);
    void post();

    bool m_isMouseDown = false;
    double m_glowingSize = 1.0;
    QColor m_leftColor;
    double m_minValue = 0.0;
    double m_maxValue = 1.0;
    double m_value = 0.0;
    QElapsedTimer m_lastPost;
    int m_postIntervalMs = 80;
    bool m_posted = false;
    double m_lastPostedValue = 0.0;
};
