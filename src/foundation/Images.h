#pragma once

#include <QPixmap>
#include <QString>

// Images looked up by name among the application's images (":/images/<name>.png", with "<name>@2x.png" used on
// high-density screens). A missing image gives a null pixmap, which leaves its view empty; it is not reported.
namespace Images {
QPixmap named(const QString &name);
bool exists(const QString &name);
// The image scaled to a size in device pixels, from its high-density version when that size is larger than the
// plain one. Not cached, and the decoded full-size image is let go: for large images shown once.
QPixmap namedAtSize(const QString &name, const QSize &devicePixels);
} // namespace Images
