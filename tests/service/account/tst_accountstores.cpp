/*
 * Checks the local stores without a server: what the settings-backed getters of VNConfigManager
 * and VNAccount return for missing, "<null>" and empty values, that the session token stays out of
 * the settings file, what sign-out empties and keeps, how a configuration reply replaces stored
 * values, how lists round-trip, and what VNSecretKeyManager copies from a class-access model. init
 * removes every key in StoredKeys and empties the token before each test, so no result depends on
 * the order the tests run in.
 */
#include "Configuration.h"
#include "UserDefaults.h"
#include "VNAccount.h"
#include "VNConfigManager.h"
#include "VNReplyModels.h"
#include "VNSecretKeyManager.h"
#include "VNUserDefaults.h"

#include <QFile>
#include <QTest>

namespace {

// Every settings key these tests write, "list" included; init removes them all.
const QStringList StoredKeys{"VNConfig_Api_Host",
                             "VNConfig_Log_Host",
                             "VNConfig_RtcAppId",
                             "VNConfig_RtcVideoProfile",
                             "VNConfig_UploadMaxSize",
                             "login_account",
                             "token",
                             "name",
                             "user_type",
                             "avatar",
                             "uid",
                             "ctime",
                             "list"};

// Builds a sign-in model with the fixed name "Ann" and a fixed avatar; only the token, user type
// and user id vary, and the tests read them back.
std::shared_ptr<VNLoginDataModel> signedIn(const char *token, const char *userType, const char *userId)
{
    auto login = std::make_shared<VNLoginDataModel>();
    login->token = token;
    login->name = "Ann";
    login->user_type = userType;
    login->user_id = userId;
    login->avatar = "http://a/p.png";
    return login;
}

} // namespace

class AccountStoresTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const QString &key : StoredKeys)
            UserDefaults::standard().removeObject(key);
        // The token is not kept in the settings (see theTokenIsNeverWrittenToTheSettingsFile), so
        // removing the keys does not clear it; saving an absent token does.
        VNAccount::saveToken(QString());
    }

    void defaultsWhenNothingUsableIsStored_data()
    {
        // Each row stores one value under all five configuration keys, and the getters must treat
        // all three values as nothing usable.
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::newRow("missing") << QVariant();
        QTest::newRow("<null>") << QVariant(QStringLiteral("<null>"));
        QTest::newRow("empty") << QVariant(QStringLiteral(""));
    }
    void defaultsWhenNothingUsableIsStored()
    {
        QFETCH(QVariant, stored);
        for (const char *key : {"VNConfig_Api_Host", "VNConfig_Log_Host", "VNConfig_RtcAppId",
                                "VNConfig_RtcVideoProfile", "VNConfig_UploadMaxSize"})
            VNUserDefaults::setValue(stored, QString::fromLatin1(key));
        QCOMPARE(VNConfigManager::getRtcVideoProfile(), QStringLiteral("55"));
        QCOMPARE(VNConfigManager::getUploadMaxSize(), QStringLiteral("2097152"));
        QCOMPARE(VNConfigManager::getApiHost(), Configuration::apiBaseUrl().toString());
        QCOMPARE(VNConfigManager::getLogHost(), Configuration::apiBaseUrl().toString());
        const QString appId = VNConfigManager::getRtcAppID();
        // The fallback app id must be 32 lower-case hex characters and must not be the built-in
        // one from Configuration.
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(appId).hasMatch());
        QVERIFY(appId != Configuration::builtInRtcAppId());
    }

    void accountValuesReadBackByTheEmptyValueRules()
    {
        // After init both values read back as absent, while "<null>" reads back as present but
        // empty.
        QVERIFY(!VNAccount::getToken());
        QVERIFY(!VNAccount::getUserName());
        VNAccount::saveToken("<null>");
        QCOMPARE(VNAccount::getToken(), std::optional<QString>(""));
        VNAccount::saveUserName("<null>");
        QCOMPARE(VNAccount::getUserName(), std::optional<QString>(""));
        VNAccount::saveUserName("Ann");
        QCOMPARE(VNAccount::getUserName(), std::optional<QString>("Ann"));
        VNAccount::saveUserName(QString()); // an absent value removes the key
        QVERIFY(!VNAccount::getUserName());
    }

    // The session token is a secret: it lives in memory only, never in the settings file.
    void theTokenIsNeverWrittenToTheSettingsFile()
    {
        VNAccount::saveAccountInfo(signedIn("s3cret-token", "1", "17"));
        QCOMPARE(VNAccount::getToken(), std::optional<QString>("s3cret-token"));
        QVERIFY(!UserDefaults::standard().hasStoredValue("token"));
        // Synchronizing first writes the settings to disk, so the file read below holds what was
        // just saved.
        UserDefaults::standard().synchronize();
        QFile file(UserDefaults::standard().filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray settings = file.readAll();
        // The user id in the file shows the account was written, so the token's absence from it is
        // meaningful.
        QVERIFY(settings.contains("17"));
        QVERIFY(!settings.contains("s3cret-token"));

        const auto back = VNAccount::getAccountInfo();
        QCOMPARE(back->token, QStringLiteral("s3cret-token"));
        QCOMPARE(back->user_id, QStringLiteral("17"));
        QCOMPARE(back->user_type, QStringLiteral("1"));
        QCOMPARE(back->avatar, QStringLiteral("http://a/p.png"));
    }

    void signingOutEmptiesTheAccountButKeepsTheLoginAccount()
    {
        VNAccount::saveAccountInfo(signedIn("t", "0", "5"));
        VNAccount::saveUserJoinClassTime("1700000000");
        VNAccount::saveLatestLoginAccount("ann@example");
        VNAccount::saveAccountInfo(nullptr); // changes nothing
        QCOMPARE(VNAccount::getUserName(), std::optional<QString>("Ann"));

        // Every account value reads back as an empty string rather than absent; only the latest
        // login account keeps its value.
        VNAccount::removeUserAllInfo();
        const std::optional<QString> empty(QStringLiteral(""));
        QCOMPARE(VNAccount::getToken(), empty);
        QCOMPARE(VNAccount::getUserName(), empty);
        QCOMPARE(VNAccount::getUserIdentity(), empty);
        QCOMPARE(VNAccount::getUserHeadUrl(), empty);
        QCOMPARE(VNAccount::getUserID(), empty);
        QCOMPARE(VNAccount::getUserJoinClassTime(), empty);
        QCOMPARE(VNAccount::getLatestLoginAccount(), std::optional<QString>("ann@example"));
    }

    // Values of a reply are stored as they came; a value the reply left out removes its key and the property
    // falls back to the default, so the endpoints never lose their host.
    void savingAConfigurationReply()
    {
        VNConfigManager *manager = VNConfigManager::shareInstance();
        // The log host is stored before the reply arrives; because the reply leaves it out, the
        // key is removed and the getter falls back to the API base URL.
        VNConfigManager::saveLogHost("http://old-log/");
        auto config = std::make_shared<VNSetConfigData>();
        config->apiHost = "http://api.example/";
        config->rtcAppId = "0123456789abcdef0123456789abcdef";
        config->uploadMaxSize = "100";
        config->rtcVideoProfile = "30";
        manager->saveConfigInfo(config);

        QCOMPARE(manager->apiHost(), QStringLiteral("http://api.example/"));
        QCOMPARE(VNConfigManager::getApiHost(), QStringLiteral("http://api.example/"));
        QCOMPARE(manager->rtcAppId(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(manager->uploadMaxSize(), QStringLiteral("100"));
        QCOMPARE(manager->rtcVideoProfile(), QStringLiteral("30"));
        QVERIFY(!UserDefaults::standard().hasStoredValue("VNConfig_Log_Host"));
        QCOMPARE(manager->logHost(), Configuration::apiBaseUrl().toString());

        // A null reply changes nothing.
        manager->saveConfigInfo(nullptr);
        QCOMPARE(manager->apiHost(), QStringLiteral("http://api.example/"));

        // An absent API host in a reply removes the stored one, and the property falls back to the
        // default.
        config->apiHost = QString();
        manager->saveConfigInfo(config);
        QCOMPARE(manager->apiHost(), Configuration::apiBaseUrl().toString());
    }

    void listsRoundTrip()
    {
        QVERIFY(!VNUserDefaults::getMutArrayWithKey("list"));
        // Mixed types and a nested list must come back equal.
        const QVariantList list{QStringLiteral("a"), 2, QVariantList{3}};
        VNUserDefaults::setValue(list, "list");
        QCOMPARE(VNUserDefaults::getMutArrayWithKey("list"), std::optional<QVariantList>(list));
        // An empty list reads back as an empty list, not as absent.
        VNUserDefaults::setValue(QVariantList(), "list");
        QCOMPARE(VNUserDefaults::getMutArrayWithKey("list"), std::optional<QVariantList>(QVariantList()));
    }

    void classAccessKeysTakeTheConfiguredAppId()
    {
        auto access = std::make_shared<VNClassDataModel>();
        access->channel_key = "key";
        access->channel_name = "room";
        access->signaling_key = "sig";
        access->uid = "42";
        access->other_uid = "43";
        VNSecretKeyManager *keys = VNSecretKeyManager::shareManager();
        keys->updateVNSKeys(access);
        QCOMPARE(keys->channelKey, QStringLiteral("key"));
        QCOMPARE(keys->channelName, QStringLiteral("room"));
        QCOMPARE(keys->signalingkey, QStringLiteral("sig"));
        QCOMPARE(keys->uid, QStringLiteral("42"));
        QCOMPARE(keys->other_uid, QStringLiteral("43"));
        // The app id comes from the configuration, not from the access model.
        QCOMPARE(keys->appId, VNConfigManager::shareInstance()->rtcAppId());
        QCOMPARE(keys->obj, access);
    }
};

QTEST_GUILESS_MAIN(AccountStoresTest)
#include "tst_accountstores.moc"
