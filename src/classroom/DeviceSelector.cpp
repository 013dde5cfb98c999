/*
 * Sets the label's alignment from a localized integer, mapped through the base class's alignment
 * table.
 */
#include "DeviceSelector.h"

#include "LocalizedStrings.h"

#include <QLabel>

DeviceSelector::DeviceSelector(QWidget *parent) : DeviceSelectorBase(parent)
{
    textFieldLable()->setAlignment(
        alignmentFromTextAlignment(localizedInt(QStringLiteral("DEVICE_SELECTOR_LABEL_TEXT_ALIGNMENT"))));
}
