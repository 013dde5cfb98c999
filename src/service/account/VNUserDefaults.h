#pragma once

// Owner: the GUI thread (it writes through UserDefaults::standard()).

#include <QString>
#include <QVariant>
#include <optional>

// The user-defaults access of the account service's stores. Every write is synchronized to disk at once.
class VNUserDefaults
{
public:
    VNUserDefaults() = delete;

    // Stores the value under the key; a list is stored as its archive (binary data); an invalid value removes
    // the key.
    static void setValue(const QVariant &value, const QString &key);
    // The stored value, with a stored "<null>" and a stored empty text both read as the empty text; an invalid
    // QVariant for a missing key.
    static QVariant getValueWithKey(const QString &key);
    // The list stored under the key (an empty list when the archive holds none); nothing for a missing key.
    static std::optional<QVariantList> getMutArrayWithKey(const QString &key);

    // The reading rule of getValueWithKey, for values kept elsewhere.
    static QVariant readBack(const QVariant &stored);
};
