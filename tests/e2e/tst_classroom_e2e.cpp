// The whole client against the real lesson-server, on an X server of its own: a student opens a lesson link
// through a second launch, joins the class, and leaves by closing the window as a window manager would.
#include "LessonServerProcess.h"
#include "X11Desktop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString MainWindowTitle = QStringLiteral("Valdrin Lessons"); // "WINDOW_TITLE_VALDRIN" in English

QString uidText(const QJsonObject &lesson, const QString &role)
{
    return QString::number(lesson.value("uids").toObject().value(role).toVariant().toLongLong());
}

} // namespace

class TestClassroomEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void studentJoinsByForwardedLinkAndLeavesByClosingTheWindow();

private:
    QString m_program;
};

void TestClassroomEndToEnd::initTestCase()
{
    m_program = qEnvironmentVariable("VALDRIN_BUILD_DIR") + "/valdrin";
    QVERIFY2(QFile::exists(m_program), qPrintable("no client at " + m_program));
    for (const char *tool : {"Xvfb", "xdotool"})
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(), qPrintable(QString("%1 is not installed").arg(tool)));
}

void TestClassroomEndToEnd::studentJoinsByForwardedLinkAndLeavesByClosingTheWindow()
{
    LessonServerProcess server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QJsonObject lesson = server.createLesson({"--start", "-60"});
    QVERIFY(!lesson.isEmpty());
    const QString studentUid = uidText(lesson, "student");
    const QString teacherUid = uidText(lesson, "teacher");
    const QString code = lesson.value("codes").toObject().value("student").toString();

    VirtualDisplay display;
    QVERIFY2(display.start(), qPrintable(display.errorString()));
    X11Desktop desktop(display.name());
    QVERIFY2(desktop.isOpen(), qPrintable("cannot open display " + display.name()));

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString runtime = home.filePath("run");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"WAYLAND_DISPLAY", "VALDRIN_SETTINGS_FILE", "SESSION_MANAGER", "XAUTHORITY"})
        environment.remove(name);
    environment.insert("DISPLAY", display.name());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_STATE_HOME", home.filePath("state"));
    environment.insert("HOME", home.filePath("home"));
    environment.insert("VALDRIN_LANG", "en");
    environment.insert("VALDRIN_ENGINE", "sim");
    environment.insert("VALDRIN_API_BASE_URL", server.baseUrl());
    environment.insert("VALDRIN_SIM_REMOTES", teacherUid + ":640x360");

    const QString clientLog = home.filePath("client.log");
    QProcess client;
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.setStandardOutputFile(clientLog);
    endWithParent(client);
    client.start(m_program, {});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    auto stopClient = qScopeGuard([&] {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
        if (QTest::currentTestFailed()) {
            QFile log(clientLog);
            if (log.open(QIODevice::ReadOnly))
                qWarning("client output (last 6 KiB):\n%s", log.readAll().right(6144).constData());
        }
    });

    const auto mainWindow = [&] {
        const auto windows = desktop.viewableWindowsOf(client.processId());
        for (const X11Desktop::Window &window : windows) {
            if (window.title == MainWindowTitle)
                return window.id;
        }
        return 0UL;
    };
    QVERIFY2(QTest::qWaitFor([&] { return mainWindow() != 0; }, 20000), "the main window was not shown");

    // The second launch hands the link to the running client and ends at once.
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(m_program, {"vldn://lesson?code=" + code});
    const bool secondFinished = second.waitForFinished(15000);
    if (!secondFinished) {
        second.kill();
        second.waitForFinished(5000);
    }
    QVERIFY2(secondFinished, "the second launch did not end");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QVERIFY2(QTest::qWaitFor([&] { return server.hasReport("enter", lesson, studentUid, studentUid); }, 30000),
             "the client did not report entering the class");
    // The simulated teacher joins a moment later, and the student's client reports it.
    QVERIFY2(QTest::qWaitFor([&] { return server.hasReport("enter", lesson, teacherUid, studentUid); }, 10000),
             "the remote teacher's arrival was not reported");
    QCOMPARE(client.state(), QProcess::Running);

    // The window manager's close button: the client asks first, in an alert above its window.
    const unsigned long window = mainWindow();
    QVERIFY(window != 0);
    QVERIFY(desktop.sendDeleteWindow(window));
    unsigned long alert = 0;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const auto windows = desktop.viewableWindowsOf(client.processId());
                     for (const X11Desktop::Window &candidate : windows) {
                         if (candidate.transientFor == window)
                             alert = candidate.id;
                     }
                     return alert != 0;
                 },
                 10000),
             "closing the window during a class asked nothing");
    QVERIFY(!server.hasReport("exit", lesson, studentUid, studentUid));

    // OK is the alert's default button; without a window manager the alert gets the keyboard from us.
    QVERIFY(desktop.setInputFocus(alert));
    QProcess key;
    key.setProcessEnvironment(environment);
    key.start("xdotool", {"key", "Return"});
    QVERIFY(key.waitForFinished(10000));
    QCOMPARE(key.exitCode(), 0);

    // The client leaves the class, reports it, and ends by itself.
    QVERIFY2(client.waitForFinished(15000), "the client did not end after the leave was confirmed");
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    QVERIFY2(server.hasReport("exit", lesson, studentUid, studentUid), "the client ended without reporting its exit");
}

QTEST_GUILESS_MAIN(TestClassroomEndToEnd)
#include "tst_classroom_e2e.moc"
