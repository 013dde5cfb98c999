#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <optional>

class QLocalServer;
class QLocalSocket;

// Lesson links reach the application as command-line arguments (a .desktop scheme handler starts it with the
// link). One process runs: a later launch hands its links to the running one over a local socket that only the
// same user can open, and exits. Everything here runs on the GUI thread, except forward(), which blocks and may
// run on any thread.
namespace LessonLinks {

// The plain, case-sensitive prefix test on the raw text: "vldn://lesson", "tamsilo://lesson", "pernaxi://lesson".
bool isLessonLink(const QString &text);
// Only the first link of a list decides whether the list is handed on.
bool startsWithLessonLink(const QStringList &links);
// The arguments after the program name, as the raw text the system gave (never parsed as URLs, which would
// lower-case the scheme and re-encode the rest).
QStringList fromArguments(int argc, char **argv);

} // namespace LessonLinks

class LinkIntake : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype kMaximumMessageBytes = 64 * 1024;
    static constexpr qsizetype kMaximumLinks = 16;
    static constexpr int kConnectionTimeoutMs = 5000;
    // How long a launch waits for the running process to take its links.
    static constexpr int kForwardTimeoutMs = 1000;

    enum class Role
    {
        Invalid,
        Primary,   // this process runs; later launches reach it
        Forwarded, // a running process took the links; this one should exit
    };

    explicit LinkIntake(QObject *parent = nullptr);
    ~LinkIntake() override;

    // The socket's path in a folder only the user can open: the runtime folder ($XDG_RUNTIME_DIR, or a 0700
    // folder Qt makes), else a 0700 folder in the user's cache. Empty when there is no such folder.
    static QString defaultServerName();
    // Makes the folder if needed and closes it to others; true only when it is the user's own and closed.
    static bool isPrivateFolder(const QString &path);

    // Hands the links to a running process when there is one, else starts listening for later launches.
    // Primary is also the answer when listening is impossible or the running process does not take the links
    // within kForwardTimeoutMs: the process then runs on its own and handles its links itself.
    Role claimOrForward(const QString &serverName, const QStringList &links);

    bool listen(const QString &serverName);
    bool isListening() const;
    QString serverPath() const;

    enum class ForwardResult
    {
        Invalid,
        Delivered,
        NoServer,
        NoAnswer,
    };
    // Blocking: connects, sends the links, waits for the running process to confirm.
    static ForwardResult forward(const QString &serverName, const QStringList &links, int timeoutMs = 3000);

    // The message a launch sends: a 4-byte big-endian length, then each link in UTF-8 ending with a NUL byte.
    static QByteArray encodeMessage(const QStringList &links);
    // The complete links of a message body (bytes after the length), at most kMaximumLinks of them.
    static QStringList decodeLinks(const QByteArray &body);
    // The links of a message once `received` (the length, then at most kMaximumMessageBytes of body) holds all
    // of it; std::nullopt while more bytes are needed.
    static std::optional<QStringList> linksOfMessage(const QByteArray &received);

signals:
    // A later launch with links.
    void linksReceived(const QStringList &links);
    // A later launch without links: bring the window back.
    void reopenRequested();

private:
    struct Connection
    {
        QByteArray received;
        bool finished = false;
    };

    void acceptConnections();
    void readFrom(QLocalSocket *socket);
    void finish(QLocalSocket *socket);

    QLocalServer *m_server = nullptr;
    QHash<QLocalSocket *, Connection> m_connections;
};
