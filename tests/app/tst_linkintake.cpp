/*
 * Tests the lesson-link intake: a later launch passes its links over a local socket to the
 * instance already listening, or becomes that instance itself. LessonLinks decides from the
 * arguments whether a launch carries a lesson link. The forwarding side blocks, so it runs on a
 * std::async thread while the main thread's QTRY and QSignalSpy loops let the listening LinkIntake
 * accept and answer. The cases cover framing, limits on size and count, socket permissions, taking
 * over a stale socket file, a listener that never answers, and the fallback folder used when no
 * runtime folder can be made.
 */
#include "LinkIntake.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

class TestLinkIntake : public QObject
{
    Q_OBJECT

private slots:
    void prefixTest_data();
    void prefixTest();
    void argumentsKeepTheRawText();
    void forwardedLinksArrive();
    void launchWithoutLinksAsksForReopen();
    void overLongInputIsCut_data();
    void overLongInputIsCut();
    void socketIsForItsOwnerOnly();
    void laterLaunchForwardsAndStaleSocketIsTakenOver();
    void unansweredLaunchTakesItsLinksItself();
    void socketFolderIsPrivateWithoutARuntimeFolder();

private:
    // Every test listens at this same path inside the object's temporary folder; each LinkIntake
    // is destroyed at the end of its test, so the path is free again for the next one.
    QString serverName() const { return m_folder.path() + QStringLiteral("/links"); }
    QTemporaryDir m_folder;
};

void TestLinkIntake::prefixTest_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<bool>("handedOn");

    // Accepted texts begin exactly with one of the three schemes followed by "://lesson",
    // case-sensitive and at the very first character.
    QTest::newRow("vldn") << QStringList{"vldn://lesson?code=123456"} << true;
    QTest::newRow("tamsilo") << QStringList{"tamsilo://lesson?code=1"} << true;
    QTest::newRow("pernaxi") << QStringList{"pernaxi://lesson/join?x=1"} << true;
    // A plain prefix match: "lessonplan" passes because nothing checks what follows "lesson".
    QTest::newRow("prefix followed by letters") << QStringList{"vldn://lessonplan"} << true;
    QTest::newRow("prefix alone") << QStringList{"pernaxi://lesson"} << true;
    QTest::newRow("scheme in capitals") << QStringList{"VLDN://lesson?code=1"} << false;
    QTest::newRow("host in capitals") << QStringList{"tamsilo://Lesson?code=1"} << false;
    QTest::newRow("same scheme, other text") << QStringList{"vldn://course?code=1"} << false;
    QTest::newRow("leading space") << QStringList{" vldn://lesson?code=1"} << false;
    // Only the first entry decides, so a lesson link in second place is not enough.
    QTest::newRow("foreign first, lesson second")
        << QStringList{"https://example.org/", "vldn://lesson?code=1"} << false;
    QTest::newRow("lesson first, foreign second") << QStringList{"vldn://lesson?code=1", "https://x/"} << true;
    // Nothing to look at gives false.
    QTest::newRow("empty list") << QStringList{} << false;
}

void TestLinkIntake::prefixTest()
{
    QFETCH(QStringList, links);
    QFETCH(bool, handedOn);
    QCOMPARE(LessonLinks::startsWithLessonLink(links), handedOn);
}

void TestLinkIntake::argumentsKeepTheRawText()
{
    // A URL parser would lower-case the scheme and re-encode the query; the raw text must survive untouched.
    QByteArray program("valdrin"), first("VLDN://lesson?code=%41 b"), second("vldn://lesson?code=é");
    // Laid out the way main receives arguments; argv[0] is the program name, so only the two links
    // come back.
    char *argv[] = {program.data(), first.data(), second.data()};
    const QStringList links = LessonLinks::fromArguments(3, argv);
    // The expected second value is decoded with fromLocal8Bit, the same conversion applied to raw
    // command-line bytes.
    QCOMPARE(links, (QStringList{"VLDN://lesson?code=%41 b", QString::fromLocal8Bit("vldn://lesson?code=é")}));
}

void TestLinkIntake::forwardedLinksArrive()
{
    LinkIntake intake;
    QVERIFY(intake.listen(serverName()));
    QSignalSpy received(&intake, &LinkIntake::linksReceived);

    // The empty entry and the spaces show that framing keeps every entry as it is: three go in,
    // three come out.
    const QStringList links{"vldn://lesson?code=42", "", "second link with spaces"};
    // forward blocks until answered, so it runs on another thread while QTRY_COMPARE spins this
    // thread's event loop for the listener. links is captured by value so the thread owns its
    // copy.
    auto result = std::async(std::launch::async, [this, links] { return LinkIntake::forward(serverName(), links); });
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.first().first().toStringList(), links);
    // Delivered is only checked after the signal, once the listener has had its chance to reply.
    QCOMPARE(result.get(), LinkIntake::ForwardResult::Delivered);
}

void TestLinkIntake::launchWithoutLinksAsksForReopen()
{
    LinkIntake intake;
    QVERIFY(intake.listen(serverName()));
    QSignalSpy reopen(&intake, &LinkIntake::reopenRequested);
    QSignalSpy received(&intake, &LinkIntake::linksReceived);

    // An empty list is still a message; the listener turns it into reopenRequested instead of
    // linksReceived.
    auto result = std::async(std::launch::async, [this] { return LinkIntake::forward(serverName(), {}); });
    QTRY_COMPARE(reopen.size(), 1);
    QCOMPARE(result.get(), LinkIntake::ForwardResult::Delivered);

    // A connection that sends nothing (a probe) is neither a reopen nor links.
    QLocalSocket probe;
    probe.connectToServer(serverName());
    QVERIFY(probe.waitForConnected(1000));
    probe.abort();
    // Gives the event loop 100 ms to process the probe's connect and disconnect before the counts
    // are checked.
    QTest::qWait(100);
    QCOMPARE(reopen.size(), 1);
    QCOMPARE(received.size(), 0);
}

void TestLinkIntake::overLongInputIsCut_data()
{
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("expected");

    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(QStringLiteral("vldn://lesson?code=%1").arg(i));
    // Count limit: links 0 to 15 are kept and 16 to 19 are dropped.
    QTest::newRow("20 links keep the first 16") << twenty << twenty.mid(0, 16);

    // The third link crosses the 64 KiB limit: it is dropped whole, never handed on cut short.
    const QString big(30 * 1024, QLatin1Char('a'));
    QTest::newRow("64 KiB") << QStringList{"vldn://lesson?" + big, "vldn://lesson?" + big, "vldn://lesson?" + big}
                            << QStringList{"vldn://lesson?" + big, "vldn://lesson?" + big};
    // A single 92,174-character link is too long even on its own, so nothing is handed on.
    QTest::newRow("one link over the limit") << QStringList{"vldn://lesson?" + big + big + big} << QStringList{};
}

void TestLinkIntake::overLongInputIsCut()
{
    QFETCH(QStringList, sent);
    QFETCH(QStringList, expected);

    LinkIntake intake;
    QVERIFY(intake.listen(serverName()));
    QSignalSpy received(&intake, &LinkIntake::linksReceived);
    QSignalSpy reopen(&intake, &LinkIntake::reopenRequested);

    // A raw sender, so nothing on the sending side trims the message.
    auto answer = std::async(std::launch::async, [this, sent] {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        if (!socket.waitForConnected(2000))
            return QByteArray("no connection");
        socket.write(LinkIntake::encodeMessage(sent));
        socket.waitForBytesWritten(2000);
        socket.waitForReadyRead(2000);
        return socket.readAll();
    });
    // One signal, of either kind: a message whose links are all dropped may arrive as a reopen, so
    // the two are counted together.
    QTRY_COMPARE(received.size() + reopen.size(), 1);
    // The listener answers "ok" even when it cuts the message.
    QCOMPARE(answer.get(), QByteArray("ok"));
    const QStringList got = received.isEmpty() ? QStringList{} : received.first().first().toStringList();
    QCOMPARE(got.size(), expected.size());
    // The size is compared first so that a mismatch is reported as two counts rather than as lists
    // of very long strings.
    QVERIFY(got == expected);
}

void TestLinkIntake::socketIsForItsOwnerOnly()
{
    LinkIntake intake;
    QVERIFY(intake.listen(serverName()));
    struct stat info = {};
    QCOMPARE(stat(QFile::encodeName(intake.serverPath()).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    // The socket file may carry no group or other permission bits.
    QCOMPARE(info.st_mode & (S_IRWXG | S_IRWXO), mode_t(0));
}

void TestLinkIntake::laterLaunchForwardsAndStaleSocketIsTakenOver()
{
    // A process that crashed leaves its socket file behind; the next launch must still become the running one.
    const QByteArray path = QFile::encodeName(serverName());
    // Bound and then closed without unlinking: the file remains but nothing listens on it.
    const int dead = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The + 1 also copies the terminating NUL that constData provides.
    memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
    QCOMPARE(bind(dead, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    close(dead);
    QVERIFY(QFile::exists(serverName()));

    LinkIntake first;
    // Primary despite the leftover file: the launch reclaimed the path and now listens on it.
    QCOMPARE(first.claimOrForward(serverName(), {}), LinkIntake::Role::Primary);
    QVERIFY(first.isListening());
    QSignalSpy received(&first, &LinkIntake::linksReceived);

    // The second launch connects to the first, delivers its link and reports Forwarded instead of
    // listening.
    auto second = std::async(std::launch::async, [this] {
        LinkIntake intake;
        return intake.claimOrForward(serverName(), {"pernaxi://lesson?code=7"});
    });
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(second.get(), LinkIntake::Role::Forwarded);
    QCOMPARE(received.first().first().toStringList(), QStringList{"pernaxi://lesson?code=7"});
}

void TestLinkIntake::unansweredLaunchTakesItsLinksItself()
{
    // A process holds the socket but is stuck: this thread runs no event loop while the launch waits.
    QLocalServer stuck;
    // This server listens but is never answered, because the main thread blocks in launch.get()
    // without an event loop.
    QVERIFY(stuck.listen(serverName()));
    QElapsedTimer clock;
    clock.start();
    auto launch = std::async(std::launch::async, [this] {
        LinkIntake intake;
        return intake.claimOrForward(serverName(), {"vldn://lesson?code=5"});
    });
    // The launch runs on its own, handling its link itself, after about a second rather than never.
    QCOMPARE(launch.get(), LinkIntake::Role::Primary);
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
}

void TestLinkIntake::socketFolderIsPrivateWithoutARuntimeFolder()
{
    // No runtime folder at all: the variable names one that cannot be made, and the fallback in the temporary
    // folder is taken (here by a file; elsewhere by another user's folder).
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // With USER unset, "root" is used for the folder names.
    const QString user = QString::fromLocal8Bit(qgetenv("USER").isEmpty() ? "root" : qgetenv("USER"));
    // Plain files with these names sit where per-user folders would go in the temporary folder, so
    // those folders cannot be created.
    for (const QString &name : {QStringLiteral("runtime-") + user, QStringLiteral("runtime-root")}) {
        QFile blocker(temp.filePath(name));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    // The scope guard restores all three variables even when a check returns early.
    const QByteArray saved[] = {qgetenv("XDG_RUNTIME_DIR"), qgetenv("TMPDIR"), qgetenv("XDG_CACHE_HOME")};
    auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", saved[0]);
        qputenv("TMPDIR", saved[1]);
        qputenv("XDG_CACHE_HOME", saved[2]);
    });
    // A folder under /proc cannot be created, so the runtime folder is unusable.
    qputenv("XDG_RUNTIME_DIR", "/proc/no-such-runtime-folder");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(temp.filePath("cache")));

    // With both folders blocked, the name has to fall back to a folder under XDG_CACHE_HOME.
    const QString name = LinkIntake::defaultServerName();
    QVERIFY2(QFileInfo(name).isAbsolute(), qPrintable(name));
    QVERIFY2(name.startsWith(temp.filePath("cache") + u'/'), qPrintable(name));
    struct stat folder = {};
    QCOMPARE(stat(QFile::encodeName(QFileInfo(name).absolutePath()).constData(), &folder), 0);
    QCOMPARE(folder.st_uid, getuid());
    // The folder belongs to this user and has mode exactly 0700: 0750 or 0711 would fail.
    QCOMPARE(folder.st_mode & 0777, 0700u);

    LinkIntake intake;
    // The fallback path must also work for listening, not just be returned as a name.
    QCOMPARE(intake.claimOrForward(name, {}), LinkIntake::Role::Primary);
    QVERIFY(intake.isListening());
}

// GUI-less main: only a QCoreApplication is created, which is enough for local sockets.
QTEST_GUILESS_MAIN(TestLinkIntake)
#include "tst_linkintake.moc"
