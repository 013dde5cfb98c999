#pragma once

#include <QWidget>

// Counts the mouse presses that reach it, to show that a child consumed its own.
class PressRecorder : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};
