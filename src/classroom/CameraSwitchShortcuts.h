#pragma once

// Owner: the GUI thread.

#include "KeyShortcut.h"

class QWidget;
class VideoView;
class SharedState;
class RtcEngineKit;

// The two system-wide camera-switch shortcuts of the class view: the fixed Ctrl+F2 and the user's own, stored
// under "customShortcut" (Ctrl+1 by default). Each is switched on and off by its flag ("hardcodedShortcutEnabled",
// "customShortcutEnabled"), followed at once, also when another process writes the settings file. They stay
// installed for the rest of the process and act only while the class view is shown and the screen is not shared;
// the keys are taken from other applications only while the class view is shown.
namespace CameraSwitchShortcuts {
inline const KeyShortcut kFixedShortcut{Qt::Key_F2, Qt::ControlModifier};
inline const KeyShortcut kDefaultCustomShortcut{Qt::Key_1, Qt::ControlModifier};

// Registers the shortcut defaults and installs both shortcuts for the class view; called once per class view.
void install(VideoView *area);
void setCustomShortcutEnabled(VideoView *area, bool enabled);
void setHardcodedShortcutEnabled(VideoView *area, bool enabled);
// The class view came or went: the hot keys are grabbed while it shows, and released for other applications
// while the sign-in screen shows.
void setShown(bool shown);

// The camera switch: toggles between the first two cameras the engine lists (from any other state, the first),
// records the chosen name, and does nothing while the area is hidden, the screen is shared or fewer than two
// cameras are listed.
void switchCamera(const QWidget *area, SharedState *state);
} // namespace CameraSwitchShortcuts
