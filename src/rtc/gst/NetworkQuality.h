#pragma once

// Pure: a network quality level (RtcQuality, 1 excellent .. 5 very bad) from what a window measured.

// level(x, limits) = 1 + the number of limits that x is not below; the worst of loss, round trip and jitter.
unsigned networkQualityLevel(double lossPercent, double roundTripMs, double jitterMs);
