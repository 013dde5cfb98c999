/*
 * Loads the application's images from resources by name, preferring the @2x file on high-density
 * screens. named() keeps its results in QPixmapCache under the name and the device pixel ratio.
 * namedAtSize() decodes straight to a requested size and caches nothing.
 */
#include "Images.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPixmapCache>

namespace Images {

namespace {
QString pathFor(const QString &name, const QString &suffix)
{
    return QStringLiteral(":/images/%1%2").arg(name, suffix);
}
} // namespace

bool exists(const QString &name)
{
    // Only the plain file counts; an image that has only an @2x version reads as missing.
    return !name.isEmpty() && QFile::exists(pathFor(name, QStringLiteral(".png")));
}

QPixmap named(const QString &name)
{
    if (name.isEmpty())
        return {};
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The ratio is part of the key, so "valdrin:logo:2" and "valdrin:logo:1" are separate entries.
    const QString cacheKey = QStringLiteral("valdrin:%1:%2").arg(name).arg(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(cacheKey, &pixmap))
        return pixmap;

    const QString hiDpi = pathFor(name, QStringLiteral("@2x.png"));
    const QString normal = pathFor(name, QStringLiteral(".png"));
    // Without an @2x file, the plain image is used even on a high-density screen, at pixmap ratio
    // 1.
    const bool twice = ratio > 1.0 && QFile::exists(hiDpi);
    QImage image = QImageReader(twice ? hiDpi : normal).read();
    // Failures are not cached, so a later call tries the file again.
    if (image.isNull())
        return {};
    // Handed over, not copied: a copy of the sign-in background alone is 4 MB more at the first paint.
    pixmap = QPixmap::fromImage(std::move(image));
    if (twice)
        pixmap.setDevicePixelRatio(2.0);
    QPixmapCache::insert(cacheKey, pixmap);
    return pixmap;
}

// Only the plain file's header is read to choose the file. For example, a plain 800x600 image
// asked for at 1600x1200 is read from @2x when that exists. Either file is scaled to exactly
// devicePixels, so the aspect ratio follows the request.
QPixmap namedAtSize(const QString &name, const QSize &devicePixels)
{
    if (name.isEmpty() || devicePixels.isEmpty())
        return {};
    const QString normal = pathFor(name, QStringLiteral(".png"));
    const QString hiDpi = pathFor(name, QStringLiteral("@2x.png"));
    QImageReader plain(normal);
    const QSize plainSize = plain.size();
    const bool twice = plainSize.isValid() &&
                       (devicePixels.width() > plainSize.width() || devicePixels.height() > plainSize.height()) &&
                       QFile::exists(hiDpi);
    QImageReader reader(twice ? hiDpi : normal);
    reader.setScaledSize(devicePixels);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return QPixmap::fromImage(std::move(image));
}

} // namespace Images
