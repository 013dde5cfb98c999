#include "Configuration.h"
#include "Logging.h"
#include "UserDefaults.h"

#include <QTest>

namespace {
const QString kDefaultBase = QStringLiteral("http://127.0.0.1:8080/");
const char *const kBaseVariable = "VALDRIN_API_BASE_URL";
const QString kBaseKey = QStringLiteral("apiBaseUrl");
} // namespace

class TestConfiguration : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void tableNamesEveryKeyOnce();
    void environmentWinsOverStoredValue();
    void baseUrl_data();
    void baseUrl();
    void refusedBaseUrlIsLoggedWithoutItsPassword();
    void apiUrlJoinsWithOneSlash_data();
    void apiUrlJoinsWithOneSlash();
};

void TestConfiguration::init()
{
    qunsetenv(kBaseVariable);
    qunsetenv("VALDRIN_RTC_APP_ID");
    UserDefaults::standard().removeObject(kBaseKey);
}

void TestConfiguration::cleanup()
{
    init();
}

void TestConfiguration::tableNamesEveryKeyOnce()
{
    QStringList keys;
    QStringList variables;
    for (const Configuration::Entry &entry : Configuration::table()) {
        QCOMPARE(&Configuration::entry(entry.key), &entry);
        keys << QString::fromLatin1(entry.settingsKey);
        variables << QString::fromLatin1(entry.environment);
    }
    keys.removeDuplicates();
    variables.removeDuplicates();
    QCOMPARE(keys.size(), qsizetype(Configuration::table().size()));
    QCOMPARE(variables.size(), qsizetype(Configuration::table().size()));
}

void TestConfiguration::environmentWinsOverStoredValue()
{
    QCOMPARE(Configuration::apiBaseUrl().toString(), kDefaultBase);
    UserDefaults::standard().setObject(kBaseKey, QStringLiteral("https://stored.example.com/"));
    QCOMPARE(Configuration::apiBaseUrl().toString(), QStringLiteral("https://stored.example.com/"));
    qputenv(kBaseVariable, "http://from-env.example.com:9000/");
    QCOMPARE(Configuration::apiBaseUrl().toString(), QStringLiteral("http://from-env.example.com:9000/"));
    // An empty variable is no override.
    qputenv(kBaseVariable, "");
    QCOMPARE(Configuration::apiBaseUrl().toString(), QStringLiteral("https://stored.example.com/"));

    QCOMPARE(Configuration::builtInRtcAppId(),
             QString::fromUtf8(Configuration::entry(Configuration::Key::BuiltInRtcAppId).defaultValue));
    qputenv("VALDRIN_RTC_APP_ID", "0123456789abcdef0123456789abcdef");
    QCOMPARE(Configuration::builtInRtcAppId(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    // The test runner picks the simulated engine through the same table.
    QCOMPARE(Configuration::value(Configuration::Key::Engine), QStringLiteral("sim"));
}

void TestConfiguration::baseUrl_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("expected");
    QTest::newRow("https host") << QStringLiteral("https://api.example.com")
                                << QStringLiteral("https://api.example.com/");
    QTest::newRow("http with port and path")
        << QStringLiteral("http://10.0.0.5:9000/base") << QStringLiteral("http://10.0.0.5:9000/base/");
    QTest::newRow("surrounding spaces") << QStringLiteral("  https://api.example.com/ ")
                                        << QStringLiteral("https://api.example.com/");
    QTest::newRow("ftp") << QStringLiteral("ftp://x") << kDefaultBase;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << kDefaultBase;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << kDefaultBase;
    QTest::newRow("no host") << QStringLiteral("http://") << kDefaultBase;
    QTest::newRow("no scheme") << QStringLiteral("api.example.com") << kDefaultBase;
    QTest::newRow("query") << QStringLiteral("http://h.example.com/?a=b") << kDefaultBase;
    QTest::newRow("fragment") << QStringLiteral("http://h.example.com/#x") << kDefaultBase;
    QTest::newRow("spaces inside") << QStringLiteral("http://a b.example.com/") << kDefaultBase;
}

void TestConfiguration::baseUrl()
{
    QFETCH(QString, configured);
    QFETCH(QString, expected);
    // The same reading whether the value comes from the settings or the environment.
    UserDefaults::standard().setObject(kBaseKey, configured);
    QCOMPARE(Configuration::apiBaseUrl().toString(), expected);
    UserDefaults::standard().removeObject(kBaseKey);
    qputenv(kBaseVariable, configured.toUtf8());
    QCOMPARE(Configuration::apiBaseUrl().toString(), expected);
}

void TestConfiguration::refusedBaseUrlIsLoggedWithoutItsPassword()
{
    LogCapture log;
    qputenv(kBaseVariable, "ftp://teacher:s3cr3t-pass@files.example.com/");
    QCOMPARE(Configuration::apiBaseUrl().toString(), kDefaultBase);
    QVERIFY(log.contains(QStringLiteral("files.example.com")));
    QVERIFY(!log.contains(QStringLiteral("s3cr3t-pass")));
}

void TestConfiguration::apiUrlJoinsWithOneSlash_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("http://h.example.com/") << QStringLiteral("User/loginCode")
                           << QStringLiteral("http://h.example.com/User/loginCode");
    QTest::newRow("base without slash") << QStringLiteral("http://h.example.com") << QStringLiteral("Log/rtcLog")
                                        << QStringLiteral("http://h.example.com/Log/rtcLog");
    QTest::newRow("path with slash") << QStringLiteral("http://h.example.com/") << QStringLiteral("/Log/rtcLog")
                                     << QStringLiteral("http://h.example.com/Log/rtcLog");
    QTest::newRow("both with several") << QStringLiteral("https://h.example.com/api//")
                                       << QStringLiteral("//Room/getMeetingData")
                                       << QStringLiteral("https://h.example.com/api/Room/getMeetingData");
    QTest::newRow("query kept") << QStringLiteral("http://h.example.com") << QStringLiteral("User/info?id=3")
                                << QStringLiteral("http://h.example.com/User/info?id=3");
}

void TestConfiguration::apiUrlJoinsWithOneSlash()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    qputenv(kBaseVariable, base.toUtf8());
    QCOMPARE(Configuration::apiUrl(path), expected);
}

QTEST_GUILESS_MAIN(TestConfiguration)
#include "tst_configuration.moc"
