#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Two real launches of the client: the second hands its link to the first and exits.
class TestAppEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void secondLaunchForwardsItsLinks();
};

void TestAppEndToEnd::secondLaunchForwardsItsLinks()
{
    const QString program = qEnvironmentVariable("VALDRIN_BUILD_DIR") + "/valdrin";
    QVERIFY2(QFile::exists(program), qPrintable(program));

    QTemporaryDir runtime; // made 0700, as a runtime folder must be
    QVERIFY(runtime.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    environment.insert("XDG_STATE_HOME", runtime.path() + "/state");
    environment.insert("XDG_CONFIG_HOME", runtime.path() + "/config");
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("VALDRIN_ENGINE", "sim");
    // A loopback port where nothing listens: the configuration fails at once and the sequence goes on.
    const QByteArray apiBase = "http://127.0.0.1:9/";
    environment.insert("VALDRIN_API_BASE_URL", QString::fromLatin1(apiBase));

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(program, {});
    QVERIFY(first.waitForStarted(10000));
    auto stopFirst = qScopeGuard([&first] {
        first.kill();
        first.waitForFinished(5000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime.path() + "/valdrin-links"), 10000);

    auto launch = [&](const QStringList &arguments) {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(program, arguments);
        const bool finished = second.waitForFinished(30000); // a Qt start on a loaded machine takes seconds
        return finished && second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    };
    // The forwarded link reaches the classroom, which signs in with its code (nothing answers here, so the
    // request fails; that it was sent is what shows the link arrived).
    const QString link = "vldn://lesson?code=AbC%20778899";
    QCOMPARE(launch({link, "https://example.org/"}), 0);
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += first.readAll()).contains("Request path:" + apiBase + "User/loginCode"),
                             10000);

    // A launch without links only brings the running window forward.
    QCOMPARE(launch({}), 0);
    QCOMPARE(first.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestAppEndToEnd)
#include "tst_app_e2e.moc"
