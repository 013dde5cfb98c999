#pragma once

// Owner: the GUI thread.

#include <QFileSystemWatcher>
#include <QObject>
#include <QSettings>
#include <QVariantMap>
#include <memory>

// The user's defaults: plain values stored in one settings file, with registered defaults that are never
// written, a change signal, and a watch on the file so that edits made from outside (another process, a text
// editor) are noticed and signalled too. The file is VALDRIN_SETTINGS_FILE when that is set, else the
// standard per-user location (below XDG_CONFIG_HOME on Linux).
class UserDefaults : public QObject
{
    Q_OBJECT
public:
    static UserDefaults &standard();

    // A store over another file, for tests that want their own.
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);
    ~UserDefaults() override;

    QString filePath() const;

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant objectForKey(const QString &key) const;
    // Only the stored value: an invalid QVariant when the key is missing.
    QVariant storedObjectForKey(const QString &key) const;
    bool hasStoredValue(const QString &key) const;

    // An invalid QVariant removes the key.
    void setObject(const QString &key, const QVariant &value);
    void removeObject(const QString &key);

    void registerDefaults(const QVariantMap &defaults);
    QVariant registeredDefault(const QString &key) const;

    // Writes pending changes to disk and reads edits made from outside.
    void synchronize();

Q_SIGNALS:
    // A key's effective value changed, by this process or from outside.
    void valueChanged(const QString &key);

private:
    void fileChanged();
    void watchFile();
    QVariantMap snapshot() const;

    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
    QVariantMap m_known; // what the file held after our last read or write
    QFileSystemWatcher m_watcher;
};
