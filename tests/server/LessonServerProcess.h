#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Makes the process end when the test that started it dies (a test killed at its time-out cannot stop its
// children by their process ids any more). Call before start().
void endWithParent(QProcess &process);

// The real lesson-server binary, started on a free loopback port with a database of its own, for tests.
// It is stopped by its process id when this object goes away. Used on the test's main thread.
class LessonServerProcess
{
public:
    struct HttpReply
    {
        int status = 0; // 0: no answer
        QByteArray body;
        QJsonObject envelope() const;
    };

    LessonServerProcess();
    ~LessonServerProcess();
    LessonServerProcess(const LessonServerProcess &) = delete;
    LessonServerProcess &operator=(const LessonServerProcess &) = delete;

    // Starts `serve` with the admin token and any extra flags; false (with errorString()) when it did not come up.
    bool start(const QStringList &extraFlags = {});
    // SIGTERM, then waits; false when it had to be killed.
    bool stop();
    QProcess &process() { return process_; }
    QString errorString() const { return error_; }

    quint16 port() const { return port_; }
    QString baseUrl() const;
    QString databasePath() const;
    QString adminToken() const { return adminToken_; }

    // The command-line tools on the same database.
    QJsonObject createLesson(const QStringList &flags = {});
    QList<QJsonObject> presence();
    // Only the reports of one lesson (an object with its "meeting_id", as create-lesson prints it).
    QList<QJsonObject> presence(const QJsonObject &lesson);
    // Whether the client of `uploader` reported `action` about `target` in the lesson (uids as decimal text).
    bool hasReport(const QString &action, const QJsonObject &lesson, const QString &target, const QString &uploader);

    HttpReply post(const QString &path, const QByteArray &body,
                   const QList<QPair<QByteArray, QByteArray>> &headers = {}) const;
    QJsonObject postJson(const QString &path, const QJsonObject &body) const;
    bool setFault(const QJsonObject &fault) const;
    bool clearFaults() const;

    static QString binaryPath();
    // Runs the binary with the arguments; gives its standard output, or a null array when it failed.
    static QByteArray runTool(const QStringList &arguments);

private:
    QTemporaryDir directory_;
    QProcess process_;
    QString adminToken_;
    QString error_;
    quint16 port_ = 0;
};
