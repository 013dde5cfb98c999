/*
 * Runs and talks to one probe process. start adds the server flags from the environment and
 * launches the binary with the offscreen platform, and send writes newline-terminated commands to
 * its standard input. readLines splits standard output into lines, keeping each one that parses as
 * a JSON object together with the shared clock's reading. waitFor drives readLines from a QTest
 * wait loop and scans from a given index, so a caller can note eventCount() before an action and
 * match only what followed.
 */
#include "ProbeProcess.h"

#include "LessonServerProcess.h"

#include <QJsonDocument>
#include <QTest>

ProbeProcess::ProbeProcess(QString name) : name_(std::move(name))
{
    // Output is also collected whenever the event loop runs, not only inside waitFor.
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLines(); });
}

ProbeProcess::~ProbeProcess()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // Ended as a user quits, so that what goes wrong at its exit (a crash, a leak the sanitized build finds)
    // fails the test; after a failure only its diagnostics matter.
    if (QTest::currentTestFunction() == nullptr || QTest::currentTestFailed()) {
        kill();
        return;
    }
    if (!quit())
        QTest::qFail(qPrintable("the probe did not quit cleanly: " + diagnostics()), __FILE__, __LINE__);
}

QString ProbeProcess::binaryPath()
{
    return qEnvironmentVariable("VALDRIN_BUILD_DIR") + QStringLiteral("/tools/probe/valdrin-probe");
}

QElapsedTimer &ProbeProcess::clock()
{
    // Started on the first call only; every probe's receivedMs is read off this one timer, so
    // times from different probes compare directly.
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer;
}

bool ProbeProcess::start(const QStringList &arguments)
{
    // Starts the shared clock no later than the first probe, before any event can be timed.
    clock();
    QStringList all{"--server", qEnvironmentVariable("VALDRIN_ENGINE_SERVER_URL"), "--api-secret",
                    qEnvironmentVariable("VALDRIN_JANUS_API_SECRET")};
    all += arguments;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process_.setProcessEnvironment(environment);
    endWithParent(process_);
    process_.start(binaryPath(), all);
    return process_.waitForStarted(10000);
}

void ProbeProcess::send(const QByteArray &command)
{
    process_.write(command + '\n');
    process_.waitForBytesWritten(1000);
}

void ProbeProcess::kill()
{
    process_.kill();
    process_.waitForFinished(5000);
}

bool ProbeProcess::quit()
{
    send("quit");
    if (!process_.waitForFinished(10000)) {
        kill();
        return false;
    }
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

void ProbeProcess::readLines()
{
    pending_ += process_.readAllStandardOutput();
    // A trailing line without its newline stays in pending_ until the rest arrives; lines that do
    // not parse as a JSON object are dropped.
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end).trimmed();
        pending_.remove(0, end + 1);
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject())
            events_.append({document.object(), clock().elapsed()});
    }
}

std::optional<ProbeProcess::Event> ProbeProcess::waitFor(const Match &match, int timeoutMs, qsizetype from)
{
    std::optional<Event> found;
    qsizetype next = from;
    // qWaitFor checks the predicate before it waits, so a timeout of 0 looks only at events
    // already read. `next` survives between polls, so each event is matched once.
    QTest::qWaitFor(
        [&] {
            readLines();
            for (; next < events_.size(); ++next) {
                if (match(events_[next].object)) {
                    found = events_[next];
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

QString ProbeProcess::diagnostics() const
{
    // Reading standard error consumes it, hence the cast: a second call shows only what came after
    // the first. Only its last 3000 characters and the last eight events are kept.
    auto &process = const_cast<QProcess &>(process_);
    const QString errors = QString::fromUtf8(process.readAllStandardError()).right(3000);
    QStringList last;
    for (qsizetype i = std::max<qsizetype>(0, events_.size() - 8); i < events_.size(); ++i)
        last << QString::fromUtf8(QJsonDocument(events_[i].object).toJson(QJsonDocument::Compact));
    return QStringLiteral("probe %1 (state %2, exit %3)\nlast events:\n%4\nstderr:\n%5")
        .arg(name_)
        .arg(process.state())
        .arg(process.exitCode())
        .arg(last.join('\n'), errors);
}

ProbeProcess::Match ProbeProcess::event(const QString &name)
{
    // Capturing by value lets the matcher outlive the caller's strings.
    return [name](const QJsonObject &object) { return object.value("event").toString() == name; };
}

ProbeProcess::Match ProbeProcess::eventOfUid(const QString &name, quint32 uid)
{
    return [name, uid](const QJsonObject &object) {
        // toInteger() gives 0 for a missing "uid", so such an event matches only uid 0.
        return object.value("event").toString() == name && object.value("uid").toInteger() == uid;
    };
}
