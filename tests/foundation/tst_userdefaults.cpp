/*
 * Tests UserDefaults, a settings store kept in an INI file at a given path. The tests check that
 * registered defaults show through objectForKey without being stored, and that setObject and
 * removeObject emit valueChanged only when a key's visible value changes. They also check that
 * values outlive the store object, and that edits made to the file from outside are reported as
 * exactly the keys they changed, while the store's own writes are not reported. init gives each
 * test a fresh temporary folder, so no test sees another's file; the last two tests check where
 * the standard store lives and that the file stays owner-only.
 */
#include "UserDefaults.h"

#include <QFile>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Takes the first argument (the key) of every recorded emission into a set, so order is ignored
// and a key signalled twice counts once; callers that must rule out repeats compare spy.count() as
// well.
QSet<QString> spiedKeys(const QSignalSpy &spy)
{
    QSet<QString> keys;
    for (const QList<QVariant> &arguments : spy)
        keys.insert(arguments.at(0).toString());
    return keys;
}

// Waits for the first signal, then lets the rest of the same change arrive.
QSet<QString> keysSignalledAfterOutsideEdit(QSignalSpy &spy)
{
    // A spy that already holds signals skips the wait, because QSignalSpy::wait only returns true
    // for a new emission; nothing within five seconds gives the empty set.
    if (spy.isEmpty() && !spy.wait(5000))
        return {};
    // A fixed pause lets the other keys of the same outside edit arrive before the set is taken; a
    // signal later than this is not counted.
    QTest::qWait(300);
    return spiedKeys(spy);
}

// The two ways an outside change reaches the file; the data-driven test runs with each.
enum class OutsideWriter
{
    RawFile,
    OtherSettings
};

// Sets `values` and deletes `removed` in the file at `path` without going through the store under
// test. QVERIFY inside this void helper returns only from the helper, marking the test failed
// while the caller carries on.
void writeFromOutside(OutsideWriter writer, const QString &path, const QVariantMap &values,
                      const QStringList &removed = {})
{
    if (writer == OutsideWriter::OtherSettings) {
        // A separate QSettings on the same file; sync() flushes its changes before the helper
        // returns.
        QSettings other(path, QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it)
            other.setValue(it.key(), it.value());
        for (const QString &key : removed)
            other.remove(key);
        other.sync();
        return;
    }
    // As a text editor would: read the file, change lines, write it back in place.
    QFile file(path);
    // The file must already exist, which is why callers synchronize() the store before editing
    // from outside.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    file.close();
    QVariantMap pending = values;
    // Walking backwards keeps the remaining indexes valid as removeAt deletes lines. The key is
    // the text before the first '=', so a line without one, such as a section header, matches no
    // key. take() means only one line per key is rewritten, and the keys still pending afterwards
    // are the ones to add.
    for (int i = int(lines.size()) - 1; i >= 0; --i) {
        const QString key = lines.at(i).section(u'=', 0, 0);
        if (removed.contains(key)) {
            lines.removeAt(i);
        } else if (pending.contains(key)) {
            // Values are written as their toString() text, e.g. 7 becomes "added=7", which the
            // store then reads back as a string that converts with toInt().
            lines[i] = key + u'=' + pending.take(key).toString();
        }
    }
    // New keys need a section to go under; a file without [General] gets one at the top.
    if (!lines.contains(QStringLiteral("[General]")))
        lines.prepend(QStringLiteral("[General]"));
    const qsizetype general = lines.indexOf(QStringLiteral("[General]"));
    // Each new key is inserted directly below the header, so several new keys end up in reverse
    // order of the map; only their presence matters.
    for (auto it = pending.begin(); it != pending.end(); ++it)
        lines.insert(general + 1, it.key() + u'=' + it.value().toString());
    // Truncating and rewriting the same file keeps it in place, unlike QSettings, which replaces
    // it; the QFile destructor flushes and closes it on return.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
    file.write(lines.join(u'\n').toUtf8());
}

} // namespace

class TestUserDefaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void registeredDefaultsAreNotWritten();
    void setObjectSignalsChanges();
    void removingFallsBackToTheDefault();
    void valuesSurviveAReopen();
    void outsideEditSignalsExactlyTheChangedKeys_data();
    void outsideEditSignalsExactlyTheChangedKeys();
    void outsideEditsKeepBeingNoticed();
    void standardStoreUsesThePrivateConfigFolder();
    void fileIsReadableByItsOwnerOnly();

private:
    // Owned so that cleanup can delete the folder and everything in it between tests.
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_path;
};

void TestUserDefaults::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    // The settings file sits in a subfolder that does not exist yet, so each test starts with
    // neither folder nor file, and the first write must create both.
    m_path = m_folder->filePath(QStringLiteral("settings/valdrin.ini"));
}

void TestUserDefaults::cleanup()
{
    // QTemporaryDir removes its folder on destruction; each test's stores are locals, already gone
    // by the time this runs.
    m_folder.reset();
}

void TestUserDefaults::registeredDefaultsAreNotWritten()
{
    UserDefaults defaults(m_path);
    QSignalSpy spy(&defaults, &UserDefaults::valueChanged);
    defaults.registerDefaults({{QStringLiteral("mirrorMode"), true}, {QStringLiteral("rtcVideoProfile"), 30}});
    // Registering new defaults signals each key, although nothing is stored for either.
    QCOMPARE(spiedKeys(spy), (QSet<QString>{QStringLiteral("mirrorMode"), QStringLiteral("rtcVideoProfile")}));
    QCOMPARE(defaults.objectForKey(QStringLiteral("mirrorMode")), QVariant(true));
    // storedObjectForKey and hasStoredValue see only stored values, so the registered default is
    // invisible to them.
    QVERIFY(!defaults.storedObjectForKey(QStringLiteral("mirrorMode")).isValid());
    QVERIFY(!defaults.hasStoredValue(QStringLiteral("mirrorMode")));
    defaults.synchronize();
    QFile file(m_path);
    // With nothing stored the file may not exist at all; the content check runs only when it does.
    if (file.open(QIODevice::ReadOnly))
        QVERIFY(!file.readAll().contains("mirrorMode"));

    // Registering the same value again is no change.
    spy.clear();
    defaults.registerDefaults({{QStringLiteral("mirrorMode"), true}});
    QCOMPARE(spy.count(), 0);
}

void TestUserDefaults::setObjectSignalsChanges()
{
    UserDefaults defaults(m_path);
    defaults.registerDefaults({{QStringLiteral("rtcAppId"), QStringLiteral("built-in")}});
    QSignalSpy spy(&defaults, &UserDefaults::valueChanged);

    defaults.setObject(QStringLiteral("rtcAppId"), QStringLiteral("from-server"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("rtcAppId"));
    QCOMPARE(defaults.objectForKey(QStringLiteral("rtcAppId")).toString(), QStringLiteral("from-server"));

    // The same value again changes nothing; storing the default's value changes nothing visible either.
    defaults.setObject(QStringLiteral("rtcAppId"), QStringLiteral("from-server"));
    // "other" has no default: its first set signals (count 2), its repeat does not.
    defaults.setObject(QStringLiteral("other"), 5);
    defaults.setObject(QStringLiteral("other"), 5);
    QCOMPARE(spy.count(), 2);

    // An invalid value removes the key.
    defaults.setObject(QStringLiteral("other"), QVariant());
    // Setting an invalid QVariant acts as a removal and signals once more.
    QCOMPARE(spy.count(), 3);
    QVERIFY(!defaults.hasStoredValue(QStringLiteral("other")));
}

void TestUserDefaults::removingFallsBackToTheDefault()
{
    UserDefaults defaults(m_path);
    defaults.registerDefaults({{QStringLiteral("mirrorMode"), false}});
    defaults.setObject(QStringLiteral("mirrorMode"), true);
    defaults.setObject(QStringLiteral("plain"), QStringLiteral("x"));
    QSignalSpy spy(&defaults, &UserDefaults::valueChanged);

    // With a default behind it, removal changes the visible value from true to false, so the key
    // is signalled.
    defaults.removeObject(QStringLiteral("mirrorMode"));
    QCOMPARE(defaults.objectForKey(QStringLiteral("mirrorMode")), QVariant(false));
    defaults.removeObject(QStringLiteral("plain"));
    // Without a default, a removed key reads back as an invalid QVariant.
    QVERIFY(!defaults.objectForKey(QStringLiteral("plain")).isValid());
    QCOMPARE(spiedKeys(spy), (QSet<QString>{QStringLiteral("mirrorMode"), QStringLiteral("plain")}));

    // Removing what is not stored signals nothing.
    spy.clear();
    defaults.removeObject(QStringLiteral("plain"));
    defaults.removeObject(QStringLiteral("never-set"));
    QCOMPARE(spy.count(), 0);
}

void TestUserDefaults::valuesSurviveAReopen()
{
    {
        UserDefaults defaults(m_path);
        defaults.setObject(QStringLiteral("rtcVideoProfile"), 40);
        defaults.setObject(QStringLiteral("lastCode"), QStringLiteral("12 34"));
    }
    // The first store is destroyed without calling synchronize(), so its values must already be in
    // the file by the time it is gone.
    UserDefaults reopened(m_path);
    QCOMPARE(reopened.objectForKey(QStringLiteral("rtcVideoProfile")).toInt(), 40);
    QCOMPARE(reopened.objectForKey(QStringLiteral("lastCode")).toString(), QStringLiteral("12 34"));
}

void TestUserDefaults::outsideEditSignalsExactlyTheChangedKeys_data()
{
    // The enum travels as an int and is cast back with OutsideWriter(writer) in the test.
    QTest::addColumn<int>("writer");
    QTest::newRow("raw file") << int(OutsideWriter::RawFile);
    QTest::newRow("another settings object") << int(OutsideWriter::OtherSettings);
}

void TestUserDefaults::outsideEditSignalsExactlyTheChangedKeys()
{
    QFETCH(int, writer);
    UserDefaults defaults(m_path);
    // Default true but stored false below, so removing the stored value from outside changes what
    // objectForKey returns, which must be signalled.
    defaults.registerDefaults({{QStringLiteral("hardcodedShortcutEnabled"), true}});
    defaults.setObject(QStringLiteral("count"), 5);
    defaults.setObject(QStringLiteral("flag"), true);
    defaults.setObject(QStringLiteral("name"), QStringLiteral("before"));
    defaults.setObject(QStringLiteral("hardcodedShortcutEnabled"), false);
    defaults.setObject(QStringLiteral("gone"), QStringLiteral("soon"));
    defaults.synchronize();
    // The spy is made only after this pause; the further 100 ms with no signal checks that no late
    // notice of the store's own write arrives.
    QTest::qWait(200); // our own write's file events pass without a signal
    QSignalSpy spy(&defaults, &UserDefaults::valueChanged);
    QTest::qWait(100);
    QCOMPARE(spy.count(), 0);

    // Changed: name; added: added; removed: gone; removed with a default behind it: hardcodedShortcutEnabled.
    writeFromOutside(OutsideWriter(writer), m_path,
                     {{QStringLiteral("name"), QStringLiteral("after")}, {QStringLiteral("added"), 7}},
                     {QStringLiteral("gone"), QStringLiteral("hardcodedShortcutEnabled")});
    const QSet<QString> expected{QStringLiteral("name"), QStringLiteral("added"), QStringLiteral("gone"),
                                 QStringLiteral("hardcodedShortcutEnabled")};
    QCOMPARE(keysSignalledAfterOutsideEdit(spy), expected);
    // The set matched; an equal count also rules out any key being signalled twice.
    QCOMPARE(spy.count(), expected.size());
    QCOMPARE(defaults.objectForKey(QStringLiteral("name")).toString(), QStringLiteral("after"));
    QCOMPARE(defaults.objectForKey(QStringLiteral("added")).toInt(), 7);
    QVERIFY(!defaults.objectForKey(QStringLiteral("gone")).isValid());
    // The outside removal falls back to the registered default rather than to an invalid value.
    QCOMPARE(defaults.objectForKey(QStringLiteral("hardcodedShortcutEnabled")), QVariant(true));
    // "count" and "flag" were untouched by the edit, so they keep their values and were not
    // signalled.
    QCOMPARE(defaults.objectForKey(QStringLiteral("count")).toInt(), 5);
}

void TestUserDefaults::outsideEditsKeepBeingNoticed()
{
    // Editors and QSettings itself replace the file; the watch must follow the new file.
    UserDefaults defaults(m_path);
    defaults.setObject(QStringLiteral("step"), 0);
    defaults.synchronize();
    QTest::qWait(200);
    QSignalSpy spy(&defaults, &UserDefaults::valueChanged);
    for (int step = 1; step <= 3; ++step) {
        spy.clear();
        // Odd steps (1 and 3) use another QSettings and step 2 edits the raw text, so each kind of
        // write follows the other at least once.
        const auto writer = step % 2 ? OutsideWriter::OtherSettings : OutsideWriter::RawFile;
        // Written as text, e.g. "22" at step 2, and read back below with toInt().
        writeFromOutside(writer, m_path, {{QStringLiteral("step"), QString::number(step * 11)}});
        QCOMPARE(keysSignalledAfterOutsideEdit(spy), QSet<QString>{QStringLiteral("step")});
        QCOMPARE(defaults.objectForKey(QStringLiteral("step")).toInt(), step * 11);
        // A write of our own in between is not reported as an outside change.
        spy.clear();
        // setObject itself signals "own"; after the pause no other key may have appeared, so the
        // store's own file write must not be reported as an outside edit of "step" or anything
        // else.
        defaults.setObject(QStringLiteral("own"), step);
        defaults.synchronize();
        QTest::qWait(150);
        QCOMPARE(spiedKeys(spy), QSet<QString>{QStringLiteral("own")});
    }
}

void TestUserDefaults::standardStoreUsesThePrivateConfigFolder()
{
    // The test runner gives every test its own XDG_CONFIG_HOME; the real user's settings are never touched.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!configHome.isEmpty());
    // standard() is the shared store; its file must lie under the test's XDG_CONFIG_HOME.
    QVERIFY2(UserDefaults::standard().filePath().startsWith(configHome),
             qPrintable(UserDefaults::standard().filePath()));
}

// The file holds the engine App ID and the account keys: a new file is made private, and a file that others can
// read is tightened when it is written.
void TestUserDefaults::fileIsReadableByItsOwnerOnly()
{
    // Every permission bit for group and others; none of them may be set on the file.
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    {
        UserDefaults defaults(m_path);
        defaults.setObject(QStringLiteral("rtcAppId"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        defaults.synchronize();
        QVERIFY(QFile::exists(m_path));
        QCOMPARE(QFile::permissions(m_path) & others, QFile::Permissions());
    }
    // Opening the file to group and others from outside; the store that writes next must take
    // these bits away again.
    QVERIFY(QFile::setPermissions(m_path, QFile::permissions(m_path) | QFile::ReadGroup | QFile::ReadOther));
    UserDefaults reopened(m_path);
    reopened.removeObject(QStringLiteral("rtcAppId"));
    // Removing one key and setting another makes sure synchronize() has changes to write.
    reopened.setObject(QStringLiteral("mirrorMode"), QStringLiteral("1"));
    reopened.synchronize();
    QCOMPARE(QFile::permissions(m_path) & others, QFile::Permissions());
    // Tightening must not take away the owner's own read access.
    QVERIFY(QFile::permissions(m_path) & QFile::ReadOwner);
}

// A QCoreApplication without a GUI is enough: the signal waits and file watching need only an
// event loop.
QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
