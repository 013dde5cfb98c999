#pragma once

// Owner: the GUI thread.

class QWidget;

// The two system-wide camera-switch shortcuts of the class view (the fixed Ctrl+F2 and the user's own, Ctrl+1 by
// default), with their defaults. They stay installed for the rest of the process and act only while the class
// view `area` is shown and the screen is not shared.
namespace CameraSwitchShortcuts {
// Registers the shortcut defaults and installs both shortcuts for the class view; called once per class view.
void install(QWidget *area);
} // namespace CameraSwitchShortcuts
