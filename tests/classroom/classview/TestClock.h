#pragma once

#include "Clock.h"

// Stands in for the wall clock while it lives: tests move `now` by hand and drive the ticks themselves.
struct TestClock
{
    double now = 1'700'000'000.0;

    TestClock()
    {
        Clock::setSource([this] { return now; });
    }
    ~TestClock() { Clock::setSource({}); }
    TestClock(const TestClock &) = delete;
    TestClock &operator=(const TestClock &) = delete;
};
