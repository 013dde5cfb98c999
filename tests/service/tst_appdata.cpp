/*
 * Tests the AppData singleton, which keeps three settings in UserDefaults as text. Getters return
 * defaults for missing keys without writing them. Setters store integers and booleans as text.
 * Stored text is parsed leniently on reading, and a null app id removes its key. init removes the
 * three keys before every test, so each one starts with nothing stored.
 */
#include "AppData.h"
#include "Configuration.h"
#include "UserDefaults.h"

#include <QTest>

namespace {
// The keys whose stored values these tests inspect and clear.
const QStringList Keys{QStringLiteral("rtcAppId"), QStringLiteral("rtcVideoProfile"), QStringLiteral("mirrorMode")};
}

class AppDataTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const QString &key : Keys)
            UserDefaults::standard().removeObject(key);
    }

    void missingKeysReadAsDefaultsWithoutWriting()
    {
        AppData *data = AppData::defaultAppData();
        // Two calls return the same pointer, so the settings are shared process-wide.
        QCOMPARE(data, AppData::defaultAppData());
        QCOMPARE(data->getRtcAppId(), Configuration::builtInRtcAppId());
        // A missing profile reads as 55 and a missing mirror mode as false, while a missing app id
        // reads as the built-in one.
        QCOMPARE(data->getRtcVideoProfile(), qint64(55));
        QCOMPARE(data->getMirrorMode(), false);
        // Reading the defaults above must leave all three keys unstored.
        for (const QString &key : Keys)
            QVERIFY2(!UserDefaults::standard().hasStoredValue(key), qPrintable(key));
    }

    void settersStoreTexts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value"); // what the setter is given
        QTest::addColumn<QString>("stored");
        // Integers are stored as decimal text, including negatives and values beyond 32 bits.
        QTest::newRow("profile 40") << "rtcVideoProfile" << QVariant(qint64(40)) << "40";
        QTest::newRow("negative profile") << "rtcVideoProfile" << QVariant(qint64(-3)) << "-3";
        QTest::newRow("large profile") << "rtcVideoProfile" << QVariant(qint64(5000000000)) << "5000000000";
        // Booleans are stored as "1" and "0".
        QTest::newRow("mirror on") << "mirrorMode" << QVariant(true) << "1";
        QTest::newRow("mirror off") << "mirrorMode" << QVariant(false) << "0";
        QTest::newRow("app id") << "rtcAppId" << QVariant(QStringLiteral("0123abcd")) << "0123abcd";
        // An empty, non-null id is stored as empty text; only a null id removes the key, as
        // nullAppIdRemovesTheKey shows.
        QTest::newRow("empty app id") << "rtcAppId" << QVariant(QStringLiteral("")) << "";
    }
    void settersStoreTexts()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, stored);
        AppData *data = AppData::defaultAppData();
        if (key == "rtcVideoProfile") {
            data->setRtcVideoProfile(value.toLongLong());
            QCOMPARE(data->getRtcVideoProfile(), value.toLongLong());
        } else if (key == "mirrorMode") {
            data->setMirrorMode(value.toBool());
            QCOMPARE(data->getMirrorMode(), value.toBool());
        } else {
            data->setRtcAppId(value.toString());
            QCOMPARE(data->getRtcAppId(), value.toString());
        }
        // The raw stored value must be text, not a number or bool.
        QCOMPARE(UserDefaults::standard().storedObjectForKey(key), QVariant(stored));
    }

    void storedTextsAreReadAsTheyStand_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QVariant>("read");
        // Empty or non-numeric text reads as 0.
        QTest::newRow("empty profile") << "rtcVideoProfile"
                                       << "" << QVariant(qint64(0));
        QTest::newRow("non-numeric profile") << "rtcVideoProfile"
                                             << "abc" << QVariant(qint64(0));
        // Leading space is skipped and the tail after the digits dropped, so " 12px" reads as 12.
        QTest::newRow("profile with a tail") << "rtcVideoProfile"
                                             << " 12px" << QVariant(qint64(12));
        QTest::newRow("empty mirror") << "mirrorMode"
                                      << "" << QVariant(false);
        // "YES" reads as true, while "NO" and empty text read as false.
        QTest::newRow("mirror YES") << "mirrorMode"
                                    << "YES" << QVariant(true);
        QTest::newRow("mirror NO") << "mirrorMode"
                                   << "NO" << QVariant(false);
        QTest::newRow("empty app id") << "rtcAppId"
                                      << "" << QVariant(QString());
    }
    void storedTextsAreReadAsTheyStand()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QVariant, read);
        // Written directly into UserDefaults, bypassing the setters, so only the getters' parsing
        // is under test.
        UserDefaults::standard().setObject(key, stored);
        const AppData *data = AppData::defaultAppData();
        if (key == "rtcVideoProfile")
            QCOMPARE(data->getRtcVideoProfile(), read.toLongLong());
        else if (key == "mirrorMode")
            QCOMPARE(data->getMirrorMode(), read.toBool());
        else
            QCOMPARE(data->getRtcAppId(), read.toString());
    }

    void nullAppIdRemovesTheKey()
    {
        AppData *data = AppData::defaultAppData();
        data->setRtcAppId(QStringLiteral("feedface"));
        QVERIFY(UserDefaults::standard().hasStoredValue("rtcAppId"));
        // A null QString removes the key, and the getter falls back to the built-in id.
        data->setRtcAppId(QString());
        QVERIFY(!UserDefaults::standard().hasStoredValue("rtcAppId"));
        QCOMPARE(data->getRtcAppId(), Configuration::builtInRtcAppId());
    }

    void nothingIsRegisteredAsADefault()
    {
        AppData *data = AppData::defaultAppData();
        data->setMirrorMode(true);
        data->setRtcVideoProfile(7);
        // The setters store values without registering any default for these keys.
        for (const QString &key : Keys)
            QVERIFY(!UserDefaults::standard().registeredDefault(key).isValid());
    }
};

QTEST_GUILESS_MAIN(AppDataTest)
#include "tst_appdata.moc"
