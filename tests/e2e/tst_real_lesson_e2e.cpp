// The whole client on the real engine: inside the media namespace (tests/media/run-in-namespace), a teacher
// probe sends colour bars and a tone through the real media server; the client joins the same lesson as the
// student on an X server of its own, shows the teacher's decoded bars, and leaves when its window is closed.
#include "LessonServerProcess.h"
#include "ProbeProcess.h"
#include "X11Desktop.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString MainWindowTitle = QStringLiteral("Valdrin Lessons"); // "WINDOW_TITLE_VALDRIN" in English

enum class Bar
{
    Other,
    Yellow,
    Cyan,
    Green,
    Magenta,
    Red,
    Blue
};

Bar barOf(QRgb pixel)
{
    const auto level = [](int value) { return value > 120 ? 1 : value < 70 ? 0 : -1; };
    const int r = level(qRed(pixel)), g = level(qGreen(pixel)), b = level(qBlue(pixel));
    if (r < 0 || g < 0 || b < 0)
        return Bar::Other;
    static const Bar bars[2][2][2] = {{{Bar::Other, Bar::Blue}, {Bar::Green, Bar::Cyan}},
                                      {{Bar::Red, Bar::Magenta}, {Bar::Yellow, Bar::Other}}};
    return bars[r][g][b];
}

// A row that crosses the six coloured bars of the colour-bar pattern in their order, each at least
// `minimumWidth` pixels wide: the pattern shown large, as in the main tile, not as a thumbnail.
bool showsColourBars(const QImage &image, int minimumWidth)
{
    static const QList<Bar> order = {Bar::Yellow, Bar::Cyan, Bar::Green, Bar::Magenta, Bar::Red, Bar::Blue};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        QList<Bar> runs;
        Bar current = Bar::Other;
        int length = 0;
        for (int x = 0; x <= rgb.width(); ++x) {
            const Bar bar = x < rgb.width() ? barOf(line[x]) : Bar::Other;
            if (bar == current) {
                ++length;
                continue;
            }
            if (current != Bar::Other && length >= minimumWidth)
                runs.append(current);
            else if (length > 6) // blurred edges between bars are short; anything longer breaks the sequence
                runs.append(Bar::Other);
            current = bar;
            length = 1;
        }
        for (qsizetype i = 0; i + order.size() <= runs.size(); ++i) {
            if (runs.mid(i, order.size()) == order)
                return true;
        }
    }
    return false;
}

} // namespace

class TestRealLessonEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void colourBarsFinder();
    void studentSeesTheTeachersPatternAndLeaves();
};

void TestRealLessonEndToEnd::colourBarsFinder()
{
    // The finder itself: bars in order and wide enough are found; a thumbnail or shuffled bars are not.
    const QList<QColor> colours = {QColor(191, 191, 191), QColor(191, 191, 0), QColor(0, 191, 191), QColor(0, 191, 0),
                                   QColor(191, 0, 191),   QColor(191, 0, 0),   QColor(0, 0, 191)};
    const auto bars = [&](int barWidth, bool shuffled) {
        QImage image(800, 200, QImage::Format_RGB32);
        image.fill(Qt::black);
        for (int i = 0; i < colours.size(); ++i) {
            const QColor colour = colours[shuffled ? (i * 3) % colours.size() : i];
            for (int x = 100 + i * barWidth; x < 100 + (i + 1) * barWidth; ++x) {
                for (int y = 50; y < 150; ++y)
                    image.setPixel(x, y, colour.rgb());
            }
        }
        return image;
    };
    QVERIFY(showsColourBars(bars(80, false), 40));
    QVERIFY(!showsColourBars(bars(20, false), 40));
    QVERIFY(!showsColourBars(bars(80, true), 40));
}

void TestRealLessonEndToEnd::studentSeesTheTeachersPatternAndLeaves()
{
    const QString program = qEnvironmentVariable("VALDRIN_BUILD_DIR") + "/valdrin";
    QVERIFY2(QFile::exists(program), qPrintable("no client at " + program));
    QVERIFY2(QFile::exists(ProbeProcess::binaryPath()), qPrintable("no probe at " + ProbeProcess::binaryPath()));
    for (const char *tool : {"Xvfb", "xdotool", "import"})
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(), qPrintable(QString("%1 is not installed").arg(tool)));
    QVERIFY2(!qEnvironmentVariableIsEmpty("VALDRIN_JANUS_HTTP_URL"),
             "run this test through tests/media/run-in-namespace, which starts its media server");

    LessonServerProcess server;
    QVERIFY2(server.start({"--janus-url", qEnvironmentVariable("VALDRIN_JANUS_HTTP_URL")}),
             qPrintable(server.errorString()));
    const QJsonObject lesson = server.createLesson({"--start", "-60"});
    const QJsonObject codes = lesson.value("codes").toObject();
    const QJsonObject uids = lesson.value("uids").toObject();
    const QString studentUid = QString::number(uids.value("student").toInteger());
    const QString teacherUid = QString::number(uids.value("teacher").toInteger());

    ProbeProcess teacher("teacher");
    QVERIFY(teacher.start({"--api", server.baseUrl(), "--code", codes.value("teacher").toString(), "--size", "640x360",
                           "--fps", "30", "--pattern", "smpte", "--tone", "440"}));
    QVERIFY2(teacher.waitFor(ProbeProcess::event("joinSuccess"), 30000), qPrintable(teacher.diagnostics()));

    // The X server comes from outside (scripts/test): one started inside this network namespace cannot see the
    // abstract sockets of the servers outside it, and while it looks for a free display number it takes over a
    // live server's socket file, cutting that server off from every other namespace.
    const QString displayName = qEnvironmentVariable("DISPLAY");
    QVERIFY2(!displayName.isEmpty(), "needs the X server that scripts/test starts");
    X11Desktop desktop(displayName);
    QVERIFY2(desktop.isOpen(), qPrintable("cannot open display " + displayName));

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString runtime = home.filePath("run");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"WAYLAND_DISPLAY", "VALDRIN_SETTINGS_FILE", "SESSION_MANAGER", "XAUTHORITY",
                             "VALDRIN_ENGINE", "VALDRIN_RTC_APP_ID"})
        environment.remove(name);
    environment.insert("DISPLAY", displayName);
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_STATE_HOME", home.filePath("state"));
    environment.insert("HOME", home.filePath("home"));
    environment.insert("VALDRIN_LANG", "en");
    environment.insert("VALDRIN_API_BASE_URL", server.baseUrl());
    environment.insert("VALDRIN_TEST_DEVICES", "1");

    const QString clientLog = home.filePath("client.log");
    QProcess client;
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.setStandardOutputFile(clientLog);
    endWithParent(client);
    client.start(program, {"vldn://lesson?code=" + codes.value("student").toString()});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    const QString shot = home.filePath("class.png");
    auto stopClient = qScopeGuard([&] {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
        if (QTest::currentTestFailed()) {
            QFile log(clientLog);
            if (log.open(QIODevice::ReadOnly))
                qWarning("client output (last 6 KiB):\n%s", log.readAll().right(6144).constData());
            const QString kept = QDir::temp().filePath("valdrin-real-lesson-e2e.png");
            QFile::remove(kept);
            if (QFile::copy(shot, kept))
                qWarning("last screenshot: %s", qPrintable(kept));
        }
    });

    QVERIFY2(QTest::qWaitFor([&] { return server.hasReport("enter", lesson, studentUid, studentUid); }, 40000),
             "the client did not report entering the class");
    QVERIFY2(teacher.waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", uids.value("student").toInteger()), 30000),
             qPrintable("the teacher never decoded the student's camera\n" + teacher.diagnostics()));

    // The teacher's bars, decoded and drawn large in the student's class view.
    const auto barsShown = [&] {
        QProcess import;
        import.setProcessEnvironment(environment);
        import.start("import", {"-window", "root", shot});
        if (!import.waitForFinished(15000) || import.exitCode() != 0)
            return false;
        return showsColourBars(QImage(shot), 40);
    };
    QVERIFY2(QTest::qWaitFor(barsShown, 30000), "the teacher's pattern is not in the class view");
    QVERIFY(server.hasReport("enter", lesson, teacherUid, studentUid));

    // Closing the window: the client asks, the student confirms, the client leaves, reports and ends.
    const auto mainWindow = [&] {
        for (const X11Desktop::Window &window : desktop.viewableWindowsOf(client.processId())) {
            if (window.title == MainWindowTitle)
                return window.id;
        }
        return 0UL;
    };
    const unsigned long window = mainWindow();
    QVERIFY(window != 0);
    QVERIFY(desktop.sendDeleteWindow(window));
    unsigned long alert = 0;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     for (const X11Desktop::Window &candidate : desktop.viewableWindowsOf(client.processId())) {
                         if (candidate.transientFor == window)
                             alert = candidate.id;
                     }
                     return alert != 0;
                 },
                 10000),
             "closing the window during a class asked nothing");
    QVERIFY(desktop.setInputFocus(alert));
    QProcess key;
    key.setProcessEnvironment(environment);
    key.start("xdotool", {"key", "Return"});
    QVERIFY(key.waitForFinished(10000));
    QVERIFY2(client.waitForFinished(15000), "the client did not end after the leave was confirmed");
    QCOMPARE(client.exitCode(), 0);
    QVERIFY2(server.hasReport("exit", lesson, studentUid, studentUid), "the client ended without reporting its exit");
    QVERIFY2(teacher.waitFor(ProbeProcess::eventOfUid("didOffline", uids.value("student").toInteger()), 10000),
             qPrintable(teacher.diagnostics()));
}

QTEST_GUILESS_MAIN(TestRealLessonEndToEnd)
#include "tst_real_lesson_e2e.moc"
