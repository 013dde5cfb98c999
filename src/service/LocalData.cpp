/*
 * Forwards every read and write to UserDefaults::standard() and keeps no state of its own.
 */
#include "LocalData.h"

#include "UserDefaults.h"

void LocalData::setObject(const QVariant &value, const QString &key)
{
    UserDefaults::standard().setObject(key, value);
}

QVariant LocalData::getObjectByKey(const QString &key) const
{
    return UserDefaults::standard().objectForKey(key);
}
