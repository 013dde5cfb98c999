#pragma once

#include <QFont>
#include <QString>

// The font a pair of style keys names: the family from nameKey, the pixel size from sizeKey. A family that is not
// installed falls back to Qt's default; a size that reads as 0 (a missing key) keeps the family's default size,
// since Qt refuses a size of 0.
QFont localizedFont(const QString &nameKey, const QString &sizeKey);
