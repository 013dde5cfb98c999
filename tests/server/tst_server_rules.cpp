// The server's rules in time and language, on its handlers and stores in this process, with a clock of the
// test's own: when a lesson closes to sign-in and to reports, which words a refusal has, how long an account
// session lasts, and how failed attempts are counted.
#include "AccountStore.h"
#include "AttemptLimiter.h"
#include "LessonServer.h"

#include <QtTest>
#include <memory>

using nlohmann::json;

namespace {

// A moment well after 1970, so that lessons can start before "now".
constexpr double epochSeconds = 1.7e9;

// A store in memory and the server's handlers on it, at the test's time.
struct Handlers
{
    explicit Handlers(std::int64_t reportGraceSeconds = 600)
    {
        ServerOptions options;
        options.clock = [this] { return now; };
        options.reportGraceSeconds = reportGraceSeconds;
        server = std::make_unique<LessonServer>(store, options);
    }
    CreatedLesson createLesson(std::int64_t startOffsetSeconds, std::int64_t durationSeconds = 600,
                               std::int64_t forceCloseSeconds = 120)
    {
        LessonOptions options;
        options.startOffsetSeconds = startOffsetSeconds;
        options.durationSeconds = durationSeconds;
        options.forceCloseSeconds = forceCloseSeconds;
        return store.createLesson(options, static_cast<std::int64_t>(now));
    }

    double now = epochSeconds;
    LessonStore store{":memory:"};
    std::unique_ptr<LessonServer> server;
};

} // namespace

class TestServerRules : public QObject
{
    Q_OBJECT

private slots:
    void lessonClosesAndReportsHaveAGrace_data();
    void lessonClosesAndReportsHaveAGrace();
    void refusalsFollowTheLanguage_data();
    void refusalsFollowTheLanguage();
    void accountSessionsEndAndTheirRowsGo();
    void failedAttemptsInAWindow();
};

void TestServerRules::lessonClosesAndReportsHaveAGrace_data()
{
    // The lesson starts at 0, lasts 600 s and closes 120 s later (at 720); reports have 600 s of grace (to 1320).
    QTest::addColumn<double>("at");
    QTest::addColumn<int>("signIn");
    QTest::addColumn<int>("meeting");
    QTest::addColumn<int>("report");
    QTest::newRow("under way") << 60.0 << 0 << 0 << 0;
    QTest::newRow("in its force-close time") << 700.0 << 0 << 0 << 0;
    QTest::newRow("just closed") << 720.0 << 1012 << 1004 << 0;
    QTest::newRow("closed, within the grace") << 1300.0 << 1012 << 1004 << 0;
    QTest::newRow("grace over") << 1320.0 << 1012 << 1004 << 1004;
}

void TestServerRules::lessonClosesAndReportsHaveAGrace()
{
    QFETCH(double, at);
    QFETCH(int, signIn);
    QFETCH(int, meeting);
    QFETCH(int, report);
    Handlers handlers;
    LessonServer &server = *handlers.server;
    const CreatedLesson lesson = handlers.createLesson(0);

    // Signed in while the lesson runs; then the clock moves on.
    const Reply signedIn = server.loginCode({{"code", lesson.teacherCode}});
    QCOMPARE(signedIn.code, 0);
    const json user = signedIn.data;
    handlers.now = epochSeconds + at;
    const Reply again = server.loginCode({{"code", lesson.studentCode}, {"lan", "en"}});
    QCOMPARE(again.code, signIn);
    if (signIn != 0)
        QCOMPARE(again.msg, std::string("This lesson has ended."));
    const json access = {{"token", user["token"]}, {"meeting_id", user["meeting_id"]}};
    QCOMPARE(server.meetingAccess(access, Role::Teacher).code, meeting);
    json exit = access;
    exit.update({{"target_uid", user["user_id"]}, {"upload_uid", user["user_id"]}, {"action", "exit"}});
    QCOMPARE(server.rtcLog(exit).code, report);
    QCOMPARE(handlers.store.presenceReports().size(), std::size_t(report == 0 ? 1 : 0));
}

void TestServerRules::refusalsFollowTheLanguage_data()
{
    QTest::addColumn<json>("lan"); // null: no "lan" at all
    QTest::addColumn<bool>("chinese");
    QTest::newRow("English") << json("en") << false;
    QTest::newRow("Chinese") << json("zh") << true;
    QTest::newRow("Chinese, with its region") << json("zh_CN") << true;
    QTest::newRow("Chinese, as a tag") << json("zh-Hans") << true;
    QTest::newRow("another language") << json("fr") << false;
    QTest::newRow("a word that starts with zh") << json("zhuang") << false;
    QTest::newRow("not a text") << json(7) << false;
    QTest::newRow("none") << json() << false;
}

void TestServerRules::refusalsFollowTheLanguage()
{
    QFETCH(json, lan);
    QFETCH(bool, chinese);
    Handlers handlers;
    LessonServer &server = *handlers.server;
    const CreatedLesson ended = handlers.createLesson(-7200);

    const auto withLanguage = [&](json request) {
        if (!lan.is_null())
            request["lan"] = lan;
        return request;
    };
    const std::vector<std::pair<Reply, std::string>> refusals{
        {server.loginCode(withLanguage({{"code", ended.studentCode}})), "This lesson has ended."},
        {server.loginCode(withLanguage({{"code", "NOSUCHCODE23"}})), "Unknown lesson code."},
        {server.loginCode(withLanguage(json::object())), "Missing or invalid field \"code\"."},
        {server.meetingAccess(withLanguage({{"token", "00ff"}, {"meeting_id", 1}}), Role::Student),
         "Invalid token, please sign in again."},
    };
    for (const auto &[reply, english] : refusals) {
        QVERIFY(reply.code != 0);
        if (!chinese) {
            QCOMPARE(reply.msg, english);
            continue;
        }
        QVERIFY2(reply.msg != english && !reply.msg.empty(), reply.msg.c_str());
        // Chinese text: every such message holds characters beyond ASCII.
        QVERIFY2(std::any_of(reply.msg.begin(), reply.msg.end(), [](char c) { return c & 0x80; }), reply.msg.c_str());
    }
    if (chinese)
        QCOMPARE(refusals.front().first.msg, std::string("本节课已结束。"));
}

void TestServerRules::accountSessionsEndAndTheirRowsGo()
{
    constexpr double lifetime = 3600;
    AccountStore accounts(":memory:", lifetime);
    const AccountUser user = accounts.createAccount("ann", "ann-password", "Ann", Role::Student);
    const std::string first = accounts.issueToken(user.id, epochSeconds);
    QCOMPARE(accounts.userByToken(first, epochSeconds + lifetime - 1).value_or(AccountUser()).id, user.id);
    QVERIFY(!accounts.userByToken(first, epochSeconds + lifetime));
    // Every sign-in adds a row; the ended ones go as the next is issued.
    const std::string second = accounts.issueToken(user.id, epochSeconds + 10);
    QCOMPARE(accounts.tokenRowCount(), 2);
    const std::string third = accounts.issueToken(user.id, epochSeconds + lifetime + 5);
    QCOMPARE(accounts.tokenRowCount(), 2);
    QVERIFY(accounts.userByToken(second, epochSeconds + lifetime + 5));
    QVERIFY(accounts.userByToken(third, epochSeconds + lifetime + 5));
    accounts.issueToken(user.id, epochSeconds + lifetime + 11);
    QCOMPARE(accounts.tokenRowCount(), 2);
    QVERIFY(!accounts.userByToken(second, epochSeconds + lifetime + 11));
}

void TestServerRules::failedAttemptsInAWindow()
{
    AttemptLimiter limiter(3, 60, 2);
    // The window opens with the first attempt; attempts count as they are allowed.
    QVERIFY(limiter.allow("ann", 0));
    QVERIFY(limiter.allow("ann", 10));
    QVERIFY(limiter.allow("ann", 20));
    QVERIFY(!limiter.allow("ann", 30));
    QCOMPARE(limiter.refusedFor("ann", 30), 30.0);
    QVERIFY(limiter.allow("bob", 30));
    // A success takes its attempt back, or clears the key.
    limiter.succeeded("ann", false);
    QVERIFY(limiter.allow("ann", 31));
    QVERIFY(!limiter.allow("ann", 31));
    limiter.succeeded("ann", true);
    QVERIFY(limiter.allow("ann", 32));
    // A new window after the old one is over.
    for (int i = 0; i < 2; ++i)
        QVERIFY(limiter.allow("bob", 40));
    QVERIFY(!limiter.allow("bob", 89));
    QVERIFY(limiter.allow("bob", 90));
    // A third key makes room: a window that is over goes, not a live one.
    QVERIFY(limiter.allow("cat", 95));
    QCOMPARE(limiter.keyCount(), std::size_t(2));
    QVERIFY(limiter.allow("bob", 96));
    QVERIFY(limiter.allow("bob", 96));
    QVERIFY(!limiter.allow("bob", 96));
}

QTEST_GUILESS_MAIN(TestServerRules)
#include "tst_server_rules.moc"
