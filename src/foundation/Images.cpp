#include "Images.h"

#include <QFile>
#include <QGuiApplication>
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
    return !name.isEmpty() && QFile::exists(pathFor(name, QStringLiteral(".png")));
}

QPixmap named(const QString &name)
{
    if (name.isEmpty())
        return {};
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QString cacheKey = QStringLiteral("valdrin:%1:%2").arg(name).arg(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(cacheKey, &pixmap))
        return pixmap;

    const QString hiDpi = pathFor(name, QStringLiteral("@2x.png"));
    const QString normal = pathFor(name, QStringLiteral(".png"));
    if (ratio > 1.0 && QFile::exists(hiDpi) && pixmap.load(hiDpi)) {
        pixmap.setDevicePixelRatio(2.0);
    } else if (!QFile::exists(normal) || !pixmap.load(normal)) {
        return {};
    }
    QPixmapCache::insert(cacheKey, pixmap);
    return pixmap;
}

} // namespace Images
