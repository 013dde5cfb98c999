/*
 * Reads and writes account values through the shared UserDefaults store, turning lists into a
 * QDataStream archive on the way in and back into a QVariantList on the way out.
 */
#include "VNUserDefaults.h"

#include "UserDefaults.h"

#include <QDataStream>
#include <QIODevice>

void VNUserDefaults::setValue(const QVariant &value, const QString &key)
{
    UserDefaults &defaults = UserDefaults::standard();
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        QByteArray archive;
        QDataStream stream(&archive, QIODevice::WriteOnly);
        // A QStringList is written through toList, so it reads back as a QVariantList of strings,
        // never as a QStringList.
        stream << value.toList();
        defaults.setObject(key, archive);
    } else {
        defaults.setObject(key, value);
    }
    defaults.synchronize();
}

QVariant VNUserDefaults::readBack(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        if (text.isEmpty() || text == QLatin1String("<null>"))
            return QVariant(QStringLiteral(""));
    }
    return stored;
}

QVariant VNUserDefaults::getValueWithKey(const QString &key)
{
    return readBack(UserDefaults::standard().storedObjectForKey(key));
}

std::optional<QVariantList> VNUserDefaults::getMutArrayWithKey(const QString &key)
{
    const QVariant stored = UserDefaults::standard().storedObjectForKey(key);
    if (!stored.isValid())
        return std::nullopt;
    QByteArray archive = stored.toByteArray();
    QDataStream stream(&archive, QIODevice::ReadOnly);
    QVariantList list;
    stream >> list;
    // A damaged or non-list archive gives an empty list, which callers can tell apart from the
    // nullopt of a missing key.
    if (stream.status() != QDataStream::Ok)
        return QVariantList();
    return list;
}
