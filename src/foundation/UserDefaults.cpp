/*
 * Stores settings in an INI file through QSettings, with registered defaults layered beneath the
 * stored values. setObject and removeObject write the file, update m_known, the last contents
 * seen, and signal only when a key's effective value changes. A watcher on the file and on its
 * folder calls fileChanged. That method syncs, compares a fresh snapshot with m_known, and signals
 * each key whose effective value differs, falling back to registered defaults on both sides.
 */
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

namespace {
QString standardFilePath()
{
    const QString fromEnvironment = qEnvironmentVariable("VALDRIN_SETTINGS_FILE");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/valdrin/valdrin.ini");
}

// The file holds the engine App ID and the account keys: only its owner may read it. Settings writes replace the
// file with a copy that keeps the old one's permissions, so a file made (or tightened) here stays private.
void keepPrivate(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        // NewOnly with owner-only permissions creates the file only while it is still absent. If
        // the open fails, nothing is changed.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
            return;
        file.close();
    }
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // Any group or other bit that is present resets the file to owner read and write only.
    if (file.permissions() & others)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}
} // namespace

UserDefaults &UserDefaults::standard()
{
    static UserDefaults *defaults = new UserDefaults(standardFilePath());
    return *defaults;
}

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    // The folder is made before the watch is set, so watchFile can add it even while the file does
    // not exist yet.
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    // m_known starts as the file's current contents, so later outside changes are compared against
    // those contents rather than an empty map.
    m_known = snapshot();
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &UserDefaults::fileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &UserDefaults::fileChanged);
    watchFile();
}

UserDefaults::~UserDefaults()
{
    m_settings->sync();
}

QString UserDefaults::filePath() const
{
    return m_settings->fileName();
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    const QVariant stored = m_settings->value(key);
    return stored.isValid() ? stored : m_registered.value(key);
}

QVariant UserDefaults::storedObjectForKey(const QString &key) const
{
    return m_settings->value(key);
}

bool UserDefaults::hasStoredValue(const QString &key) const
{
    return m_settings->contains(key);
}

void UserDefaults::setObject(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        removeObject(key);
        return;
    }
    // before is the effective value, so setting a key to its registered default signals nothing.
    const QVariant before = objectForKey(key);
    keepPrivate(m_settings->fileName());
    m_settings->setValue(key, value);
    // Recording the write in m_known stops the watcher's later call for this write from signalling
    // the key again.
    m_known.insert(key, value);
    if (before != value)
        Q_EMIT valueChanged(key);
}

void UserDefaults::removeObject(const QString &key)
{
    // A key that has only a registered default has nothing stored, so it is left alone.
    if (!m_settings->contains(key))
        return;
    const QVariant before = objectForKey(key);
    keepPrivate(m_settings->fileName());
    m_settings->remove(key);
    m_known.remove(key);
    // Removing a stored value that equals its registered default changes nothing visible, so no
    // signal is sent.
    if (before != objectForKey(key))
        Q_EMIT valueChanged(key);
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        const QVariant before = objectForKey(it.key());
        // A later registration of the same key replaces the earlier one. It signals only when the
        // key has no stored value.
        m_registered.insert(it.key(), it.value());
        if (before != objectForKey(it.key()))
            Q_EMIT valueChanged(it.key());
    }
}

QVariant UserDefaults::registeredDefault(const QString &key) const
{
    return m_registered.value(key);
}

void UserDefaults::synchronize()
{
    m_settings->sync();
    // Running the outside-change check here signals edits made since the last watcher call at
    // once.
    fileChanged();
}

QVariantMap UserDefaults::snapshot() const
{
    QVariantMap values;
    const QStringList keys = m_settings->allKeys();
    for (const QString &key : keys)
        values.insert(key, m_settings->value(key));
    return values;
}

void UserDefaults::watchFile()
{
    // Writers often replace the file (write a copy, then rename), which drops a file watch: watch the folder
    // as well, and add the file again whenever it exists.
    const QString path = m_settings->fileName();
    const QString folder = QFileInfo(path).absolutePath();
    if (!m_watcher.directories().contains(folder))
        m_watcher.addPath(folder);
    if (QFileInfo::exists(path) && !m_watcher.files().contains(path))
        m_watcher.addPath(path);
}

void UserDefaults::fileChanged()
{
    watchFile();
    // Pending writes of our own go out first, so that sync() reads the file's state merged with ours.
    m_settings->sync();
    const QVariantMap now = snapshot();
    if (now == m_known)
        return;
    // The union of both key sets catches keys that were added and keys that were removed outside.
    QSet<QString> keys;
    for (auto it = now.begin(); it != now.end(); ++it)
        keys.insert(it.key());
    for (auto it = m_known.begin(); it != m_known.end(); ++it)
        keys.insert(it.key());
    const QVariantMap before = m_known;
    m_known = now;
    for (const QString &key : keys) {
        // A key missing on one side falls back to its registered default. For example, a stored 5
        // removed from outside, with a default of 5, signals nothing.
        const QVariant old = before.contains(key) ? before.value(key) : m_registered.value(key);
        const QVariant current = now.contains(key) ? now.value(key) : m_registered.value(key);
        if (old != current)
            Q_EMIT valueChanged(key);
    }
}
