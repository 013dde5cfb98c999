/*
 * Answers seconds since 1970 from a replaceable source, falling back to the system's milliseconds
 * divided by 1000.
 */
#include "Clock.h"

#include <QDateTime>

namespace {
std::function<double()> &source()
{
    static std::function<double()> current;
    return current;
}
} // namespace

double Clock::now()
{
    if (source())
        return source()();
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void Clock::setSource(std::function<double()> newSource)
{
    source() = std::move(newSource);
}
