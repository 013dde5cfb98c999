/*
 * Tests crash logging and local feedback saving, both of which write under XDG_STATE_HOME/valdrin.
 * The test executable doubles as the crashing child: main looks for "--crash-child" and, instead
 * of running tests, starts issue reporting and then raises SIGSEGV or calls qFatal.
 * crashesAreLogged relaunches this same binary in that mode with a fresh state folder, then checks
 * the log lines, the child's pid and the file's permissions. feedbackIsKeptLocally drives the
 * feedback dialog three times in this process and checks that only accepted texts reach
 * feedback.txt.
 */
#include "FeedbackDialog.h"
#include "FeedbackService.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

class TestFeedback : public QObject
{
    Q_OBJECT

private slots:
    void crashesAreLogged_data();
    void crashesAreLogged();
    void feedbackIsKeptLocally();
};

void TestFeedback::crashesAreLogged_data()
{
    // Passed as the child's second argument: "signal" raises SIGSEGV, and any other value reaches
    // qFatal.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("expectedLines");

    // SIGSEGV is signal 11, so the crash leaves exactly one line.
    QTest::newRow("fatal signal") << "signal" << QStringList{"fatal signal 11"};
    // qFatal is logged with its text on one line, then the abort that follows it.
    QTest::newRow("fatal error") << "fatal" << QStringList{"fatal error: state broken second line", "fatal signal 6"};
}

void TestFeedback::crashesAreLogged()
{
    QFETCH(QString, how);
    QFETCH(QStringList, expectedLines);

    // A new folder for each row, so the log holds only the lines of this one child.
    QTemporaryDir state;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_STATE_HOME", state.path());
    // Under AddressSanitizer its own SIGSEGV handler is the one ours hands the signal on to, and it ends the
    // process with an exit code instead of the crash this test looks for.
    const QString sanitizerOptions = environment.value("ASAN_OPTIONS");
    // Appending keeps any sanitizer options already set; only handle_segv is overridden.
    environment.insert("ASAN_OPTIONS",
                       sanitizerOptions.isEmpty() ? "handle_segv=0" : sanitizerOptions + ":handle_segv=0");
    QProcess child;
    child.setProcessEnvironment(environment);
    // Runs this same executable; main sees exactly three arguments with "--crash-child" and never
    // reaches QTest.
    child.start(QCoreApplication::applicationFilePath(), {"--crash-child", how});
    QVERIFY(child.waitForStarted(10000));
    // Read while the child still runs, because QProcess reports no pid once the process has
    // finished.
    const qint64 pid = child.processId();
    QVERIFY(child.waitForFinished(10000));
    // CrashExit means death by a signal; an exit code would fail here, which is why the sanitizer
    // option above matters.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QString logPath = state.path() + "/valdrin/crash.log";
    QFile log(logPath);
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(logPath));
    // SkipEmptyParts drops the empty piece after the final newline. The qFatal text "state
    // broken\nsecond line" must appear as one line, so its newline cannot survive into the log.
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), expectedLines.size());
    for (int i = 0; i < lines.size(); ++i) {
        // VALDRIN_VERSION is pasted in as a string literal, e.g. "valdrin <version>: fatal signal
        // 11, pid 4321, time ...".
        QVERIFY2(lines[i].startsWith("valdrin " VALDRIN_VERSION ": " + expectedLines[i] + ", pid "),
                 qPrintable(lines[i]));
        // The pid must be the child's, not this test process's.
        QVERIFY2(lines[i].contains(QString(", pid %1, time ").arg(pid)), qPrintable(lines[i]));
    }
    struct stat info = {};
    QCOMPARE(stat(QFile::encodeName(logPath).constData(), &info), 0);
    // No group or other bits may be set: 0600 passes, 0644 fails.
    QCOMPARE(info.st_mode & (S_IRWXG | S_IRWXO), mode_t(0));
}

void TestFeedback::feedbackIsKeptLocally()
{
    QTemporaryDir state;
    // Set in this process because the dialog and the service run here, not in a child.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    QWidget window;
    window.show();

    auto answer = [&](const QString &text, bool ok) {
        // The service creates the dialog under window; a null or hidden result fails the check
        // below.
        auto *dialog = qobject_cast<FeedbackDialog *>(FeedbackService::shared().showFeedbackDialog(&window, 0));
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // Stands in for typing, so accept and reject act on this text.
        dialog->textEdit()->setPlainText(text);
        if (ok)
            dialog->accept();
        else
            dialog->reject();
    };
    // Accepted, rejected, then accepted with an embedded newline.
    answer("The sound was late.", true);
    answer("Not this one.", false);
    answer("Second note\nwith two lines.", true);

    QFile file(state.path() + "/valdrin/feedback.txt");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(file.readAll());
    // An entry keeps its own line breaks and ends with a newline.
    QVERIFY(saved.contains("The sound was late.\n"));
    QVERIFY(saved.contains("Second note\nwith two lines.\n"));
    QVERIFY(!saved.contains("Not this one."));
    // One "--- " marker per accepted entry: two accepts give 2, and the reject adds none.
    QCOMPARE(saved.count("--- "), 2);
}

int main(int argc, char *argv[])
{
    // Checked before any application object exists, so the child needs no display and creates only
    // a QCoreApplication.
    if (argc == 3 && strcmp(argv[1], "--crash-child") == 0) {
        const rlimit noCore = {0, 0};
        // A zero core limit keeps the deliberate crashes from leaving core dumps.
        setrlimit(RLIMIT_CORE, &noCore);
        QCoreApplication application(argc, argv);
        // Reporting has to start before the crash so that its handlers are in place when the
        // signal or qFatal arrives.
        FeedbackService::shared().startReportingIssues(true);
        if (strcmp(argv[2], "signal") == 0)
            raise(SIGSEGV);
        // qFatal aborts after logging, which produces the second expected line, "fatal signal 6".
        qFatal("state broken\nsecond line");
    }
    // The ordinary test run needs a full QApplication because feedbackIsKeptLocally creates
    // widgets.
    QApplication application(argc, argv);
    TestFeedback test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_feedback.moc"
