// The whole client on the real engine: inside the media namespace (tests/media/run-in-namespace), a teacher
// probe sends colour bars and a tone through the real media server; the client joins the same lesson as the
// student on an X server of its own, shows the teacher's decoded bars, and leaves when its window is closed.
// The client also ends cleanly (exit status 0, its "exit" reported when it was in a class) whenever it is closed:
// while it starts, while it joins, as soon as it is in.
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
#include <memory>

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

// One GStreamer plug-in registry for every client of the run, made before the first starts. A client with a home
// of its own would scan every plug-in at each start, for seconds on a loaded machine, and its start and its end
// would wait on that scan; a user's client scans once, at its first launch.
QString sharedPluginRegistry()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.filePath("gst-registry.bin");
        QProcess scan;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("GST_REGISTRY", file);
        scan.setProcessEnvironment(environment);
        scan.start("gst-inspect-1.0", {"coreelements"});
        if (!scan.waitForFinished(120000))
            qWarning("the plug-in scan did not end: each client scans for itself");
        return file;
    }();
    return path;
}

// The client on the test's X server, in a home folder of its own.
class Client
{
public:
    Client()
    {
        const QString runtime = m_home.filePath("run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"WAYLAND_DISPLAY", "VALDRIN_SETTINGS_FILE", "SESSION_MANAGER", "XAUTHORITY",
                                 "VALDRIN_ENGINE", "VALDRIN_RTC_APP_ID"})
            m_environment.remove(name);
        m_environment.insert("QT_QPA_PLATFORM", "xcb");
        m_environment.insert("XDG_RUNTIME_DIR", runtime);
        m_environment.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        m_environment.insert("XDG_STATE_HOME", m_home.filePath("state"));
        m_environment.insert("HOME", m_home.filePath("home"));
        m_environment.insert("VALDRIN_LANG", "en");
        m_environment.insert("VALDRIN_TEST_DEVICES", "1");
        m_environment.insert("GST_REGISTRY", sharedPluginRegistry());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(logPath());
        endWithParent(m_process);
    }
    ~Client()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        if (QTest::currentTestFailed())
            qWarning("client output (last 6 KiB):\n%s", output().right(6144).constData());
    }

    QProcessEnvironment &environment() { return m_environment; }
    QProcess &process() { return m_process; }
    QString filePath(const QString &name) const { return m_home.filePath(name); }
    QString logPath() const { return m_home.filePath("client.log"); }
    QByteArray output() const
    {
        QFile log(logPath());
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    bool start(const QString &apiBase, const QStringList &arguments)
    {
        m_environment.insert("VALDRIN_API_BASE_URL", apiBase);
        m_process.setProcessEnvironment(m_environment);
        m_process.start(qEnvironmentVariable("VALDRIN_BUILD_DIR") + "/valdrin", arguments);
        return m_process.waitForStarted(10000);
    }

    // The main window once it is on the screen; 0 until then.
    unsigned long mainWindow(const X11Desktop &desktop) const
    {
        for (const X11Desktop::Window &window : desktop.viewableWindowsOf(m_process.processId())) {
            if (window.title == MainWindowTitle)
                return window.id;
        }
        return 0;
    }

    // The window's close button, as a user presses it: in a class the client asks first, and the user confirms.
    // False when the client did not end.
    bool closeAndConfirm(const X11Desktop &desktop, unsigned long window)
    {
        if (!desktop.sendDeleteWindow(window))
            return false;
        unsigned long alert = 0;
        const auto endedOrAsked = [&] {
            if (m_process.state() == QProcess::NotRunning)
                return true;
            for (const X11Desktop::Window &candidate : desktop.viewableWindowsOf(m_process.processId())) {
                if (candidate.transientFor == window)
                    alert = candidate.id;
            }
            return alert != 0;
        };
        if (!QTest::qWaitFor(endedOrAsked, 10000))
            return false;
        if (alert != 0) {
            if (!desktop.setInputFocus(alert))
                return false;
            QProcess key;
            key.setProcessEnvironment(m_environment);
            key.start("xdotool", {"key", "Return"});
            if (!key.waitForFinished(10000))
                return false;
        }
        return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(15000);
    }

    bool endedCleanly() const
    {
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }
    QString howItEnded() const
    {
        return QStringLiteral("exit status %1, %2")
            .arg(m_process.exitCode())
            .arg(m_process.exitStatus() == QProcess::NormalExit ? "normal exit" : "crashed");
    }

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_process;
};

// What the test needs from outside: the client, the probe, the tools, the media server and the X server.
bool checkSetUp()
{
    const QString program = qEnvironmentVariable("VALDRIN_BUILD_DIR") + "/valdrin";
    if (!QFile::exists(program))
        return QTest::qVerify(false, "client", qPrintable("no client at " + program), __FILE__, __LINE__);
    if (!QFile::exists(ProbeProcess::binaryPath()))
        return QTest::qVerify(false, "probe", qPrintable("no probe at " + ProbeProcess::binaryPath()), __FILE__,
                              __LINE__);
    for (const char *tool : {"Xvfb", "xdotool", "import"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return QTest::qVerify(false, tool, qPrintable(QString("%1 is not installed").arg(tool)), __FILE__,
                                  __LINE__);
    }
    if (qEnvironmentVariableIsEmpty("VALDRIN_JANUS_HTTP_URL"))
        return QTest::qVerify(false, "media server",
                              "run this test through tests/media/run-in-namespace, which starts its media server",
                              __FILE__, __LINE__);
    // The X server comes from outside (scripts/test): one started inside this network namespace cannot see the
    // abstract sockets of the servers outside it, and while it looks for a free display number it takes over a
    // live server's socket file, cutting that server off from every other namespace.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QTest::qVerify(false, "display", "needs the X server that scripts/test starts", __FILE__, __LINE__);
    return true;
}

// A lesson on the reference server, with its teacher (a probe) in the class.
struct LessonWithTeacher
{
    LessonServerProcess server;
    QJsonObject lesson;
    ProbeProcess teacher{"teacher"};

    qint64 uidOf(const QString &role) const { return lesson.value("uids").toObject().value(role).toInteger(); }
    QString uidTextOf(const QString &role) const { return QString::number(uidOf(role)); }
    QString codeOf(const QString &role) const { return lesson.value("codes").toObject().value(role).toString(); }

    // False, with the reason given to QTest, when the server or the teacher did not come up.
    bool start(const QStringList &teacherMedia)
    {
        if (!server.start({"--janus-url", qEnvironmentVariable("VALDRIN_JANUS_HTTP_URL"),
                           // a loaded machine's Janus may take seconds to make the room
                           "--media-server-deadline-ms", "12000"}))
            return QTest::qVerify(false, "server", qPrintable(server.errorString()), __FILE__, __LINE__);
        lesson = server.createLesson({"--start", "-60"});
        if (!teacher.start(QStringList{"--api", server.baseUrl(), "--code", codeOf("teacher")} + teacherMedia) ||
            !teacher.waitFor(ProbeProcess::event("joinSuccess"), 30000))
            return QTest::qVerify(false, "teacher", qPrintable(teacher.diagnostics()), __FILE__, __LINE__);
        return true;
    }
};

// How often the student reported an action about itself in the lesson.
int ownReports(LessonServerProcess &server, const QJsonObject &lesson, const QString &action, const QString &uid)
{
    const QList<QJsonObject> reports = server.presence(lesson);
    return int(std::count_if(reports.cbegin(), reports.cend(), [&](const QJsonObject &report) {
        return report.value("action").toString() == action && report.value("target_uid").toString() == uid &&
               report.value("upload_uid").toString() == uid;
    }));
}

} // namespace

class TestRealLessonEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void colourBarsFinder();
    void studentSeesTheTeachersPatternAndLeaves();
    void endsCleanlyWhenClosedWhileStarting_data();
    void endsCleanlyWhenClosedWhileStarting();
    void endsCleanlyWhenClosedAroundTheJoin_data();
    void endsCleanlyWhenClosedAroundTheJoin();

private:
    // One connection to the test's X server for the whole run.
    X11Desktop &desktop()
    {
        if (!m_desktop)
            m_desktop = std::make_unique<X11Desktop>(qEnvironmentVariable("DISPLAY"));
        return *m_desktop;
    }
    std::unique_ptr<X11Desktop> m_desktop;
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
    QVERIFY(checkSetUp());
    LessonWithTeacher class_;
    QVERIFY(class_.start({"--size", "640x360", "--fps", "30", "--pattern", "smpte", "--tone", "440"}));
    LessonServerProcess &server = class_.server;
    const QJsonObject &lesson = class_.lesson;
    ProbeProcess &teacher = class_.teacher;
    const QString studentUid = class_.uidTextOf("student");
    const QString teacherUid = class_.uidTextOf("teacher");

    X11Desktop &desktop = this->desktop();
    QVERIFY2(desktop.isOpen(), "cannot open the display");
    Client client;
    QVERIFY(client.start(server.baseUrl(), {"vldn://lesson?code=" + class_.codeOf("student")}));
    const QString shot = client.filePath("class.png");
    auto keepShot = qScopeGuard([&] {
        if (!QTest::currentTestFailed())
            return;
        const QString kept = QDir::temp().filePath("valdrin-real-lesson-e2e.png");
        QFile::remove(kept);
        if (QFile::copy(shot, kept))
            qWarning("last screenshot: %s", qPrintable(kept));
    });

    QVERIFY2(QTest::qWaitFor([&] { return server.hasReport("enter", lesson, studentUid, studentUid); }, 40000),
             "the client did not report entering the class");
    QVERIFY2(teacher.waitFor(ProbeProcess::eventOfUid("firstRemoteFrame", class_.uidOf("student")), 30000),
             qPrintable("the teacher never decoded the student's camera\n" + teacher.diagnostics()));

    // The teacher's bars, decoded and drawn large in the student's class view.
    const auto barsShown = [&] {
        QProcess import;
        import.setProcessEnvironment(client.environment());
        import.start("import", {"-window", "root", shot});
        if (!import.waitForFinished(15000) || import.exitCode() != 0)
            return false;
        return showsColourBars(QImage(shot), 40);
    };
    QVERIFY2(QTest::qWaitFor(barsShown, 30000), "the teacher's pattern is not in the class view");
    QVERIFY(server.hasReport("enter", lesson, teacherUid, studentUid));

    // Closing the window: the client asks, the student confirms, the client leaves, reports and ends.
    const unsigned long window = client.mainWindow(desktop);
    QVERIFY(window != 0);
    QVERIFY2(client.closeAndConfirm(desktop, window), "the client did not end after the leave was confirmed");
    QVERIFY2(client.endedCleanly(), qPrintable(client.howItEnded()));
    QVERIFY2(server.hasReport("exit", lesson, studentUid, studentUid), "the client ended without reporting its exit");
    QVERIFY2(teacher.waitFor(ProbeProcess::eventOfUid("didOffline", class_.uidOf("student")), 10000),
             qPrintable(teacher.diagnostics()));
}

// With the platform unreachable the client still makes its engine, whose threads (the DTLS certificate's among
// them) are at work during the first second: an end at any moment of it is a clean one.
void TestRealLessonEndToEnd::endsCleanlyWhenClosedWhileStarting_data()
{
    QTest::addColumn<int>("closeAfterMs"); // after the window is shown; -1: the client ends itself at first paint
    QTest::newRow("at its first paint") << -1;
    QTest::newRow("as soon as it is shown") << 0;
    QTest::newRow("0.2 s after") << 200;
    QTest::newRow("0.5 s after") << 500;
    QTest::newRow("1 s after") << 1000;
}

void TestRealLessonEndToEnd::endsCleanlyWhenClosedWhileStarting()
{
    QFETCH(int, closeAfterMs);
    QVERIFY(checkSetUp());
    X11Desktop &desktop = this->desktop();
    QVERIFY2(desktop.isOpen(), "cannot open the display");
    Client client;
    if (closeAfterMs < 0)
        client.environment().insert("VALDRIN_REPORT_FIRST_PAINT", "1");
    // A loopback port where nothing listens.
    QVERIFY(client.start("http://127.0.0.1:9/", {}));
    if (closeAfterMs < 0) {
        QVERIFY2(client.process().waitForFinished(30000), "the client did not end after its first paint");
    } else {
        unsigned long window = 0;
        QVERIFY2(QTest::qWaitFor([&] { return (window = client.mainWindow(desktop)) != 0; }, 30000),
                 "the main window never showed");
        QTest::qWait(closeAfterMs);
        QVERIFY2(client.closeAndConfirm(desktop, window), "the client did not end when its window was closed");
    }
    QVERIFY2(client.endedCleanly(), qPrintable(client.howItEnded()));
}

// Closed while it signs in, asks for the lesson, joins, or just after it entered the class: whenever it had
// entered, its "exit" is reported before it ends.
void TestRealLessonEndToEnd::endsCleanlyWhenClosedAroundTheJoin_data()
{
    QTest::addColumn<int>("closeAfterMs"); // after the window is shown; -1: as soon as "enter" is reported
    QTest::newRow("0.3 s after it is shown") << 300;
    QTest::newRow("1 s after") << 1000;
    QTest::newRow("2 s after") << 2000;
    QTest::newRow("as soon as it entered") << -1;
}

void TestRealLessonEndToEnd::endsCleanlyWhenClosedAroundTheJoin()
{
    QFETCH(int, closeAfterMs);
    QVERIFY(checkSetUp());
    LessonWithTeacher class_;
    QVERIFY(class_.start({"--size", "320x180", "--fps", "15"}));
    LessonServerProcess &server = class_.server;
    const QJsonObject &lesson = class_.lesson;
    const QString studentUid = class_.uidTextOf("student");

    X11Desktop &desktop = this->desktop();
    QVERIFY2(desktop.isOpen(), "cannot open the display");
    Client client;
    QVERIFY(client.start(server.baseUrl(), {"vldn://lesson?code=" + class_.codeOf("student")}));
    unsigned long window = 0;
    QVERIFY2(QTest::qWaitFor([&] { return (window = client.mainWindow(desktop)) != 0; }, 30000),
             "the main window never showed");
    if (closeAfterMs < 0)
        QVERIFY2(QTest::qWaitFor([&] { return ownReports(server, lesson, "enter", studentUid) > 0; }, 40000),
                 "the client did not report entering the class");
    else
        QTest::qWait(closeAfterMs);
    QVERIFY2(client.closeAndConfirm(desktop, window), "the client did not end when its window was closed");
    QVERIFY2(client.endedCleanly(), qPrintable(client.howItEnded()));
    const int entered = ownReports(server, lesson, "enter", studentUid);
    QCOMPARE(ownReports(server, lesson, "exit", studentUid), entered);
}

QTEST_GUILESS_MAIN(TestRealLessonEndToEnd)
#include "tst_real_lesson_e2e.moc"
