#pragma once

// Owner: the GUI thread.

#include <functional>

// The wall clock of the class: seconds since 1970-01-01 00:00 UTC as a double. The lesson clocks read it at every
// tick; tests put a source of their own in its place so that they never wait.
namespace Clock {
double now();

// Replaces the system clock; an empty source restores it.
void setSource(std::function<double()> source);

// The whole minutes from now until end that both lesson clocks show: rounded up, so that the last minute
// reads 1 and not 0, cut toward zero in the last second (0), never negative.
int minutesLeft(double end, double now);

// How long until the next instant anchor + k whole seconds after now, plus a small margin, so that a tick
// lands just after the displayed second has turned and never just before it. Always 1 to 1000 + margin ms.
int msUntilNextSecond(double anchor, double now);
} // namespace Clock
