#pragma once

// Owner: the GUI thread.

#include "DeviceSelectorBase.h"

// The sign-in screen's camera or microphone pop-up. Its label takes the alignment the style table gives it; the
// pop-up's owner reads the choice when it needs it, so the pop-up wires no action.
class DeviceSelector : public DeviceSelectorBase
{
    Q_OBJECT
public:
    explicit DeviceSelector(QWidget *parent = nullptr);
};
