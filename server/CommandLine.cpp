/*
 * Parses the lesson-server command line and runs one of three commands against a database file.
 * runCommandLine picks the command from argv[1], builds Flags from that command's own option list,
 * and turns a UsageError into exit status 2 with the usage text and any other exception into 1.
 * serve fills the server options from the flags over their defaults, blocks the stop signals
 * before any thread starts, sets up Janus media rooms when configured, builds the stores, server
 * and account routes, binds, and runs until a signal or the server ends; the other two commands
 * print JSON.
 */
#include "CommandLine.h"

#include "AccountRoutes.h"
#include "JanusRooms.h"
#include "LessonServer.h"
#include "LessonStore.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <pthread.h>
#include <set>
#include <sys/resource.h>
#include <thread>

using nlohmann::json;

namespace {

// Printed on the normal output for help and on the error output after every usage error.
constexpr const char *usage =
    "usage:\n"
    "  lesson-server serve --db FILE [--port N] [--host ADDRESS] [--threads N]\n"
    "      [--admin-token-file FILE] [--rtc-app-id ID] [--update 0|1|2] [--new-ver TEXT]\n"
    "      [--update-msg TEXT] [--update-url URL] [--janus-url URL]\n"
    "      [--request-deadline-ms MS] [--max-connections N] [--max-connections-per-address N]\n"
    "      [--sign-in-failures-per-account N] [--sign-in-failures-per-address N]\n"
    "      [--sign-in-failure-window S] [--sign-in-refusal-delay-ms MS] [--account-token-days D]\n"
    "      [--report-grace S]\n"
    "      [--media-server-deadline-ms MS]\n"
    "  lesson-server create-lesson --db FILE [--start S] [--duration S] [--countdown S]\n"
    "      [--forceclose S] [--screen-sharing 0|1] [--recording 0|1]\n"
    "  lesson-server presence --db FILE\n"
    "The admin token comes from --admin-token-file or the environment variable\n"
    "LESSON_SERVER_ADMIN_TOKEN; without one there are no admin requests.\n";

// Kept apart from other exceptions so that a mistake in the invocation exits with status 2 and the
// usage text, while a failure at run time exits with 1.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "--name value" pairs, each name allowed once and only from the command's own list.
class Flags
{
public:
    Flags(int argc, char **argv, const std::set<std::string> &known)
    {
        // Starts at 2 because argv[1] is the command; the rest is read in name-value pairs, and a
        // name given as the last argument has no value and is refused.
        for (int i = 2; i < argc; ++i) {
            const std::string name = argv[i];
            if (!known.contains(name))
                throw UsageError("unknown option " + name);
            if (i + 1 >= argc)
                throw UsageError(name + " needs a value");
            // The word after a name is always taken as its value, even when it looks like an
            // option: "--new-ver --port" sets --new-ver to "--port". emplace refuses a name
            // already stored.
            if (!values_.emplace(name, argv[++i]).second)
                throw UsageError(name + " given twice");
        }
    }

    std::optional<std::string> text(const std::string &name) const
    {
        const auto found = values_.find(name);
        if (found == values_.end())
            return std::nullopt;
        return found->second;
    }

    std::string required(const std::string &name) const
    {
        const auto value = text(name);
        if (!value || value->empty())
            throw UsageError(name + " is required");
        return *value;
    }

    // Nullopt when the option is absent; otherwise the whole text must be a base-10 integer within
    // the inclusive bounds. For --port 0..65535, "80" passes; "8o" stops stoll after one
    // character, so used is 1 of 2 and it fails; "70000" parses but is too large.
    std::optional<std::int64_t> integer(const std::string &name, std::int64_t min, std::int64_t max) const
    {
        const auto value = text(name);
        if (!value)
            return std::nullopt;
        std::size_t used = 0;
        std::int64_t number = 0;
        try {
            number = std::stoll(*value, &used, 10);
        } catch (const std::exception &) {
            // stoll throws on text with no digits and on numbers past the 64-bit range; zeroing
            // used sends both to the same usage error.
            used = 0;
        }
        if (used == 0 || used != value->size() || number < min || number > max)
            throw UsageError(name + " must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
        return number;
    }

private:
    std::map<std::string, std::string> values_;
};

// The admin token is a secret: never a command-line value, which every local user can read in the process list.
std::string adminToken(const Flags &flags)
{
    // The token file wins over the environment; an empty result means no admin token.
    std::string token;
    if (const auto path = flags.text("--admin-token-file")) {
        std::ifstream file(*path, std::ios::binary);
        if (!file)
            throw UsageError("cannot read the admin token file " + *path);
        // Read in binary, so only the trailing line breaks stripped below are changed; the rest of
        // the file is the token.
        token.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        // A file written by an editor or `echo` ends with a line break that is not part of the token.
        while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
            token.pop_back();
        if (token.empty())
            throw UsageError("the admin token file " + *path + " is empty");
    } else if (const char *fromEnvironment = std::getenv("LESSON_SERVER_ADMIN_TOKEN")) {
        token = fromEnvironment;
    }
    return token;
}

std::int64_t nowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Each connection takes a descriptor, and the usual soft limit (1024) is below what the server admits.
void raiseDescriptorLimit(int connections)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // Only the soft limit is raised, to the connection limit plus 256 and no higher than the hard
    // limit: with 4000 connections, a soft limit of 1024 and a hard limit of 2048, it becomes
    // 2048.
    const rlim_t wanted = static_cast<rlim_t>(connections) + 256;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    // A failing call is ignored: the server still starts, under the old limit.
    setrlimit(RLIMIT_NOFILE, &limit);
}

int serve(const Flags &flags, std::ostream &out)
{
    // Every value below falls back to the field's own default, so an absent flag leaves
    // ServerOptions as constructed.
    ServerOptions options;
    options.host = flags.text("--host").value_or(options.host);
    // Port 0 is accepted; the listening line prints the port that bind() returns rather than the
    // one asked for.
    options.port = static_cast<int>(flags.integer("--port", 0, 65535).value_or(options.port));
    HttpLimits &http = options.http;
    http.workerThreads = static_cast<int>(flags.integer("--threads", 1, 1024).value_or(http.workerThreads));
    http.requestDeadline = std::chrono::milliseconds(
        flags.integer("--request-deadline-ms", 100, 3600 * 1000).value_or(http.requestDeadline.count()));
    http.maxConnections = static_cast<int>(flags.integer("--max-connections", 1, 100000).value_or(http.maxConnections));
    http.maxConnectionsPerAddress = static_cast<int>(
        flags.integer("--max-connections-per-address", 1, 100000).value_or(http.maxConnectionsPerAddress));
    SignInLimits &signIn = options.signIn;
    signIn.failuresPerAccount = static_cast<int>(
        flags.integer("--sign-in-failures-per-account", 1, 1000000).value_or(signIn.failuresPerAccount));
    signIn.failuresPerAddress = static_cast<int>(
        flags.integer("--sign-in-failures-per-address", 1, 1000000).value_or(signIn.failuresPerAddress));
    // The window is read in whole seconds, from 1 to one week (604800).
    signIn.windowSeconds = static_cast<double>(flags.integer("--sign-in-failure-window", 1, 7 * 24 * 3600)
                                                   .value_or(static_cast<std::int64_t>(signIn.windowSeconds)));
    signIn.refusalDelay = std::chrono::milliseconds(
        flags.integer("--sign-in-refusal-delay-ms", 0, 60 * 1000).value_or(signIn.refusalDelay.count()));
    // Not part of ServerOptions: it becomes the account token lifetime below, 30 days by default,
    // that is 2592000 seconds.
    const auto tokenDays = flags.integer("--account-token-days", 1, 3650).value_or(30);
    options.reportGraceSeconds = flags.integer("--report-grace", 0, 24 * 3600).value_or(options.reportGraceSeconds);
    options.roomDeadline = std::chrono::milliseconds(
        flags.integer("--media-server-deadline-ms", 100, 600 * 1000).value_or(options.roomDeadline.count()));
    options.adminToken = adminToken(flags);
    options.rtcAppId = flags.text("--rtc-app-id");
    // Unlike the values above, --update has no default and stays nullopt when absent.
    options.update = flags.integer("--update", 0, 2);
    options.newVersion = flags.text("--new-ver");
    options.updateMessage = flags.text("--update-msg");
    options.updateUrl = flags.text("--update-url");
    // Signals are taken by one thread of our own, so stopping never runs inside a signal handler. The mask
    // is set before any other thread starts (the media rooms start theirs), and is inherited by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::string janusError;
    const auto janusOptions = JanusRoomsOptions::fromEnvironment(flags.text("--janus-url"), janusError);
    // A non-empty error is a bad Janus setting; no options and no error means serving without
    // media rooms, with prepareRoom left unset.
    if (!janusError.empty())
        throw UsageError(janusError);
    std::unique_ptr<JanusRooms> rooms;
    if (janusOptions) {
        rooms = std::make_unique<JanusRooms>(*janusOptions);
        // The callback holds rooms by reference; rooms is declared before server, so the server is
        // destroyed first and cannot call into rooms after it is gone.
        options.prepareRoom = [&rooms](const Lesson &lesson, JanusRooms::Done done) {
            rooms->ensureRoomAsync(lesson, std::move(done));
        };
        // An --rtc-app-id from the command line is kept; otherwise the Janus API secret is used.
        options.rtcAppId = options.rtcAppId.value_or(janusOptions->apiSecret);
    }

    // Often: the engines of a running lesson join again within a second of Janus coming back, and wait for
    // the room.
    if (rooms)
        rooms->startWatch(std::chrono::milliseconds(500));

    raiseDescriptorLimit(options.http.maxConnections);
    LessonStore store(flags.required("--db"));
    store.checkpointInBackground();
    LessonServer server(store, options);
    // The accounts share the lesson database file; the token lifetime is tokenDays in seconds.
    AccountStore accounts(flags.required("--db"), static_cast<double>(tokenDays) * 24 * 3600);
    AccountRoutes accountRoutes(server, store, accounts);
    const int port = server.bind();
    if (port < 0) {
        std::cerr << "lesson-server: cannot listen on " << options.host << ":" << options.port << "\n";
        return 1;
    }
    // The signal set is copied into the thread; sigwait returns on SIGTERM or SIGINT, which are
    // blocked everywhere else, and the server is stopped from this ordinary thread.
    std::thread signalWaiter([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    out << "listening " << options.host << ":" << port << std::endl;
    // Blocks until the server stops; a false result becomes exit status 1.
    const bool served = server.run();
    // Wakes the waiter when the server ended on its own.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    return served ? 0 : 1;
}

int createLesson(const Flags &flags, std::ostream &out)
{
    constexpr std::int64_t day = 24 * 3600;
    LessonOptions options;
    // Each lesson setting falls back to the LessonOptions default; the start offset may be up to a
    // year either way, and the duration is 1 second to a day.
    options.startOffsetSeconds = flags.integer("--start", -365 * day, 365 * day).value_or(options.startOffsetSeconds);
    options.durationSeconds = flags.integer("--duration", 1, day).value_or(options.durationSeconds);
    options.countdownSeconds = flags.integer("--countdown", 0, day).value_or(options.countdownSeconds);
    options.forceCloseSeconds = flags.integer("--forceclose", 0, day).value_or(options.forceCloseSeconds);
    // 0 or 1 on the command line, stored as bool; the bool default is widened to an integer for
    // value_or.
    options.screenSharing = flags.integer("--screen-sharing", 0, 1).value_or(options.screenSharing) != 0;
    options.recording = flags.integer("--recording", 0, 1).value_or(options.recording) != 0;

    LessonStore store(flags.required("--db"));
    const CreatedLesson created = store.createLesson(options, nowSeconds());
    const Lesson &lesson = created.lesson;
    out << json{{"meeting_id", lesson.meetingId},
                {"channel_name", lesson.channelName},
                {"channel_key", lesson.channelKey},
                {"codes",
                 {{"student", created.studentCode},
                  {"teacher", created.teacherCode},
                  {"assistant", created.assistantCode}}},
                {"uids",
                 {{"student", lesson.studentUid}, {"teacher", lesson.teacherUid}, {"assistant", lesson.assistantUid}}},
                {"start_time", lesson.startTime},
                {"duration", lesson.durationSeconds},
                {"countdown", lesson.countdownSeconds},
                {"forceclose", lesson.forceCloseSeconds},
                {"screen_sharing", lesson.screenSharing ? 1 : 0},
                {"recording", lesson.recording ? 1 : 0}}
               .dump()
        << std::endl;
    return 0;
}

int listPresence(const Flags &flags, std::ostream &out)
{
    LessonStore store(flags.required("--db"));
    // One JSON object per line for each stored report; the uids are written as decimal strings
    // rather than JSON numbers.
    for (const PresenceReport &report : store.presenceReports()) {
        out << json{{"id", report.id},
                    {"meeting_id", report.meetingId},
                    {"action", report.action},
                    {"target_uid", std::to_string(report.targetUid)},
                    {"upload_uid", std::to_string(report.uploadUid)},
                    {"time", report.receivedAt}}
                   .dump()
            << "\n";
    }
    out.flush();
    return 0;
}

} // namespace

int runCommandLine(int argc, char **argv, std::ostream &out, std::ostream &err)
{
    const std::string command = argc > 1 ? argv[1] : "";
    try {
        // Each command passes its own option list, so an option of serve given to presence is an
        // unknown option.
        if (command == "serve")
            return serve(Flags(argc, argv,
                               {"--db",
                                "--port",
                                "--host",
                                "--threads",
                                "--admin-token-file",
                                "--rtc-app-id",
                                "--update",
                                "--new-ver",
                                "--update-msg",
                                "--update-url",
                                "--janus-url",
                                "--request-deadline-ms",
                                "--max-connections",
                                "--max-connections-per-address",
                                "--sign-in-failures-per-account",
                                "--sign-in-failures-per-address",
                                "--sign-in-failure-window",
                                "--sign-in-refusal-delay-ms",
                                "--account-token-days",
                                "--report-grace",
                                "--media-server-deadline-ms"}),
                         out);
        if (command == "create-lesson")
            return createLesson(Flags(argc, argv,
                                      {"--db", "--start", "--duration", "--countdown", "--forceclose",
                                       "--screen-sharing", "--recording"}),
                                out);
        if (command == "presence")
            return listPresence(Flags(argc, argv, {"--db"}), out);
        if (command == "--help" || command == "-h" || command == "help") {
            out << usage;
            return 0;
        }
        // Thrown into the catch below, so an unknown command exits with 2 and the usage text, like
        // a bad option.
        throw UsageError(command.empty() ? "no command given" : "unknown command " + command);
    } catch (const UsageError &error) {
        err << "lesson-server: " << error.what() << "\n" << usage;
        return 2;
    } catch (const std::exception &error) {
        err << "lesson-server: " << error.what() << "\n";
        return 1;
    }
}
