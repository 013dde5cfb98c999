#include "CameraSwitchShortcuts.h"

void CameraSwitchShortcuts::install(QWidget *)
{
    // The hot keys and the camera switch come with the shortcut support; until then there is nothing to install.
}
