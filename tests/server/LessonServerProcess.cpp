/*
 * Starts the real lesson-server binary as a child process for tests, with a database inside a
 * temporary directory and a random admin token passed through the environment. start launches it
 * on port 0 and reads the port from the first line it prints; stop and the destructor end it. The
 * command-line subcommands run as separate short processes on the same database through runTool,
 * while post and its wrappers send HTTP requests to the running server, adding the admin token
 * header for the fault endpoints.
 */
#include "LessonServerProcess.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <csignal>
#include <httplib.h>
#include <sys/prctl.h>

LessonServerProcess::LessonServerProcess()
{
    // Two 64-bit random values give 16 bytes, which become a 32-character hexadecimal token for
    // this server only.
    const quint64 words[2] = {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
    adminToken_ = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

LessonServerProcess::~LessonServerProcess()
{
    stop();
}

QString LessonServerProcess::binaryPath()
{
    const QString buildDir = qEnvironmentVariable("VALDRIN_BUILD_DIR");
    // An empty result means the binary cannot be located; start checks this and runTool would
    // start an empty program.
    return buildDir.isEmpty() ? QString() : buildDir + QStringLiteral("/server/lesson-server");
}

QString LessonServerProcess::databasePath() const
{
    return directory_.filePath(QStringLiteral("lessons.db"));
}

QString LessonServerProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

bool LessonServerProcess::start(const QStringList &extraFlags)
{
    if (binaryPath().isEmpty()) {
        error_ = QStringLiteral("VALDRIN_BUILD_DIR is not set, so lesson-server cannot be found");
        return false;
    }
    endWithParent(process_);
    process_.setProgram(binaryPath());
    // Port 0 lets the server choose a free port, which it reports on its first output line.
    process_.setArguments(QStringList{"serve", "--db", databasePath(), "--port", "0"} + extraFlags);
    // The token goes by the environment, never on the command line that any local user can read.
    // A test may have given the process an environment of its own (the media server's secrets): keep it.
    QProcessEnvironment environment = process_.processEnvironment();
    // An empty environment means the test set none of its own, so the full system environment is
    // copied before the token is added.
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LESSON_SERVER_ADMIN_TOKEN"), adminToken_);
    process_.setProcessEnvironment(environment);
    // Separate channels keep error output out of standard output, so the first line read is the
    // listening report.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    if (!process_.waitForStarted(5000)) {
        error_ = QStringLiteral("lesson-server did not start: ") + process_.errorString();
        return false;
    }
    // The first line names the port it picked.
    static const QRegularExpression listening(QStringLiteral("^listening 127\\.0\\.0\\.1:(\\d+)$"));
    QDeadlineTimer deadline(10000);
    // Waits for a whole line for up to 10 s in total, stopping early if the process exits.
    while (!process_.canReadLine() && !deadline.hasExpired() && process_.state() == QProcess::Running)
        process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
    const auto match = listening.match(line);
    if (!match.hasMatch()) {
        error_ = QStringLiteral("lesson-server did not report its port: \"%1\" %2")
                     .arg(line, QString::fromUtf8(process_.readAllStandardError()));
        return false;
    }
    // The pattern allows only digits, so the capture always converts; port_ stays 0 until this
    // succeeds.
    port_ = static_cast<quint16>(match.captured(1).toUInt());
    return true;
}

bool LessonServerProcess::stop()
{
    // Never started or already finished counts as a clean stop.
    if (process_.state() == QProcess::NotRunning)
        return true;
    process_.terminate();
    if (process_.waitForFinished(5000))
        return true;
    process_.kill();
    process_.waitForFinished(5000);
    return false;
}

QByteArray LessonServerProcess::runTool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(binaryPath(), arguments);
    // A time-out, crash or non-zero exit code all count as failure and return a null array.
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning("lesson-server %s failed: %s", qPrintable(arguments.join(' ')),
                 tool.readAllStandardError().constData());
        if (tool.state() != QProcess::NotRunning)
            tool.kill();
        return {};
    }
    QByteArray output = tool.readAllStandardOutput();
    // Success with no output still returns a non-null empty array, so callers can tell it apart
    // from failure.
    if (output.isNull())
        output = QByteArray("");
    return output;
}

QJsonObject LessonServerProcess::createLesson(const QStringList &flags)
{
    // A failed tool gives a null array, which parses to an empty object.
    return QJsonDocument::fromJson(runTool(QStringList{"create-lesson", "--db", databasePath()} + flags)).object();
}

QList<QJsonObject> LessonServerProcess::presence()
{
    QList<QJsonObject> reports;
    const QByteArray output = runTool({"presence", "--db", databasePath()});
    // Each non-empty output line is parsed as one JSON object.
    for (const QByteArray &line : output.split('\n')) {
        if (!line.trimmed().isEmpty())
            reports.append(QJsonDocument::fromJson(line).object());
    }
    return reports;
}

QList<QJsonObject> LessonServerProcess::presence(const QJsonObject &lesson)
{
    QList<QJsonObject> reports = presence();
    // Going through QVariant accepts the meeting id as a JSON number or a numeric string, on both
    // sides of the comparison.
    const qint64 meeting = lesson.value("meeting_id").toVariant().toLongLong();
    reports.removeIf([meeting](const QJsonObject &report) {
        return report.value("meeting_id").toVariant().toLongLong() != meeting;
    });
    return reports;
}

bool LessonServerProcess::hasReport(const QString &action, const QJsonObject &lesson, const QString &target,
                                    const QString &uploader)
{
    const auto reports = presence(lesson);
    return std::any_of(reports.cbegin(), reports.cend(), [&](const QJsonObject &report) {
        return report.value("action").toString() == action && report.value("target_uid").toString() == target &&
               report.value("upload_uid").toString() == uploader;
    });
}

QJsonObject LessonServerProcess::HttpReply::envelope() const
{
    return QJsonDocument::fromJson(body).object();
}

LessonServerProcess::HttpReply LessonServerProcess::post(const QString &path, const QByteArray &body,
                                                         const QList<QPair<QByteArray, QByteArray>> &headers) const
{
    // A new client per request, waiting up to 30 s for the reply.
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    httplib::Headers requestHeaders;
    for (const auto &[name, value] : headers)
        requestHeaders.emplace(name.toStdString(), value.toStdString());
    const auto result = client.Post(("/" + path).toStdString(), requestHeaders, body.constData(),
                                    static_cast<std::size_t>(body.size()), "application/json");
    HttpReply reply;
    // Without any reply the status stays 0 and the body empty, which envelope turns into an empty
    // object.
    if (result) {
        reply.status = result->status;
        reply.body = QByteArray::fromStdString(result->body);
    }
    return reply;
}

QJsonObject LessonServerProcess::postJson(const QString &path, const QJsonObject &body) const
{
    return post(path, QJsonDocument(body).toJson(QJsonDocument::Compact)).envelope();
}

bool LessonServerProcess::setFault(const QJsonObject &fault) const
{
    // Only status 200 counts as success; no answer reads as 0 and so as false.
    return post(QStringLiteral("admin/fault"), QJsonDocument(fault).toJson(QJsonDocument::Compact),
                {{"X-Admin-Token", adminToken_.toLatin1()}})
               .status == 200;
}

bool LessonServerProcess::clearFaults() const
{
    return post(QStringLiteral("admin/clear"), "{}", {{"X-Admin-Token", adminToken_.toLatin1()}}).status == 200;
}

void endWithParent(QProcess &process)
{
    // The modifier runs in the child before the program is executed; Linux then sends the child
    // SIGTERM when its parent dies.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}
