#pragma once

#include <QRectF>
#include <array>
#include <optional>

// Places the control bar's buttons: a row of 70 by 70 buttons, 65 below the bar's top, 50 apart and centred on
// the bar: hang up, change layout, (share screen), mute, settings.
namespace ControlBarLayout {
enum Button
{
    Hangup,
    ChangeLayout,
    ShareScreen,
    Mute,
    Setting,
    ButtonCount
};

// The frames in the bar's coordinates; the share button gets none while it is hidden (it is not placed).
std::array<std::optional<QRectF>, ButtonCount> buttonFrames(double barWidth, bool shareScreenShown);
} // namespace ControlBarLayout
