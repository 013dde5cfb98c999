#pragma once

// Owner: the GUI thread.

#include <QString>
#include <QVariant>

// A thin base over the standard user defaults.
class LocalData
{
public:
    virtual ~LocalData() = default;

    // Stores the value under the key; an invalid QVariant removes the key.
    void setObject(const QVariant &value, const QString &key);
    // The value under the key, or an invalid QVariant when the key is missing.
    QVariant getObjectByKey(const QString &key) const;
};
