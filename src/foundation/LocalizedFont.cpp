/*
 * Builds a QFont from the family and pixel size that two localized keys give.
 */
#include "LocalizedFont.h"

#include "LocalizedStrings.h"

QFont localizedFont(const QString &nameKey, const QString &sizeKey)
{
    QFont font(localizedString(nameKey));
    const int size = localizedInt(sizeKey);
    if (size > 0)
        font.setPixelSize(size);
    return font;
}
