#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// One valdrin-probe, for tests run inside the media namespace (tests/media/run-in-namespace): started with
// the media server's address and App ID from the environment, fed commands on stdin, its JSON event lines
// collected with the time each was read. Asked to quit when this object goes away, and the test fails when it
// does not end cleanly; killed by its process id once the test has failed.
// Used on the test's main thread only.
class ProbeProcess
{
public:
    struct Event
    {
        QJsonObject object;
        qint64 receivedMs = 0; // on clock()
    };
    using Match = std::function<bool(const QJsonObject &)>;

    explicit ProbeProcess(QString name);
    ~ProbeProcess();
    ProbeProcess(const ProbeProcess &) = delete;
    ProbeProcess &operator=(const ProbeProcess &) = delete;

    // Joins by room, key and uid, or (with --api/--code in `arguments`) by lesson code. The media server's
    // flags are added here. False (with errorString()) when the process did not start.
    bool start(const QStringList &arguments);
    void send(const QByteArray &command);
    // SIGKILL, as a crash would end it.
    void kill();
    // Sends "quit" and waits for the exit; false when it had to be killed or did not exit with 0 (a sanitizer's
    // report ends it with another code).
    bool quit();

    // The first event from index `from` on that matches, waiting up to the deadline; none when none came.
    std::optional<Event> waitFor(const Match &match, int timeoutMs, qsizetype from = 0);
    qsizetype eventCount() const { return events_.size(); }
    const QList<Event> &events() const { return events_; }
    QProcess &process() { return process_; }
    QString name() const { return name_; }
    // The last lines of its standard error, for failure messages.
    QString diagnostics() const;

    static QString binaryPath();
    static QElapsedTimer &clock();
    // Matchers for the common events.
    static Match event(const QString &name);
    static Match eventOfUid(const QString &name, quint32 uid);

private:
    void readLines();

    QString name_;
    QProcess process_;
    QByteArray pending_;
    QList<Event> events_;
};
