#pragma once

// Owner: the GUI thread.

#include <functional>

// The wall clock of the class: seconds since 1970-01-01 00:00 UTC as a double. The lesson clocks read it at every
// tick; tests put a source of their own in its place so that they never wait.
namespace Clock {
double now();

// Replaces the system clock; an empty source restores it.
void setSource(std::function<double()> source);
} // namespace Clock
