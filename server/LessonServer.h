#pragma once

#include "FaultTable.h"
#include "HttpServer.h"
#include "LessonStore.h"
#include "ServerTexts.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Password sign-in: hashing takes tens of milliseconds of CPU, so it is capped, and failed attempts are limited.
struct SignInLimits
{
    // Failed attempts within the window, per account and per client address, before they are answered 429.
    int failuresPerAccount = 10;
    int failuresPerAddress = 50;
    double windowSeconds = 900;
    // Passwords hashed at once (0: half the cores), and how many more may wait before the server says it is busy.
    int hashingThreads = 0;
    int hashingQueue = 32;
    // A refused attempt (429, or 503 when the hashing queue is full) is answered this late: a client that
    // sends the next attempt once the last is answered is slowed to one attempt per delay, for the cost of a
    // timer, instead of being refused as fast as it can send.
    std::chrono::milliseconds refusalDelay{1000};
};

struct ServerOptions
{
    std::string host = "127.0.0.1";
    int port = 8080; // 0 picks a free port
    // Request size and time limits, connection caps and thread counts.
    HttpLimits http;
    // Empty: the admin requests (test faults) are not served at all.
    std::string adminToken;
    // The client configuration; each one set here overrides the stored setting.
    std::optional<std::string> rtcAppId;
    std::optional<std::int64_t> update;
    std::optional<std::string> newVersion;
    std::optional<std::string> updateMessage;
    std::optional<std::string> updateUrl;
    // Presence reports are still taken this long after a lesson closed: the "exit" that a client sends as the
    // lesson closes must not be refused.
    std::int64_t reportGraceSeconds = 600;
    // Makes the lesson's media room ready before its meeting data is handed out: calls `done` once, from any
    // thread, with false (and a message for the log) when the room could not be made. Unset: nothing to prepare.
    std::function<void(const Lesson &, std::function<void(bool ready, const std::string &error)> done)> prepareRoom;
    // How long a hand-out waits for its room before it is refused.
    std::chrono::milliseconds roomDeadline{4000};
    SignInLimits signIn;
    // Seconds since 1970; the system clock when unset.
    std::function<double()> clock;
};

// The "code" values of refused requests.
namespace ReplyCode {
inline constexpr int Success = 0;
inline constexpr int InternalError = 1000;
inline constexpr int UnreadableBody = 1001;
inline constexpr int MissingField = 1002;
inline constexpr int UnknownLessonCode = 1003;
inline constexpr int InvalidToken = 1004;
inline constexpr int OtherLesson = 1005;
inline constexpr int WrongRole = 1006;
inline constexpr int UnknownAction = 1007;
inline constexpr int BodyTooLarge = 1008;
inline constexpr int UnknownPath = 1009;
inline constexpr int Forbidden = 1010;
inline constexpr int OtherReporter = 1011;
inline constexpr int LessonEnded = 1012;
inline constexpr int MethodNotServed = 1013;
inline constexpr int HeadersTooLarge = 1014;
inline constexpr int TooManyAttempts = 1015;
inline constexpr int Busy = 1016;
} // namespace ReplyCode

// One reply of the platform API: the envelope {"code", "msg", "data"}.
struct Reply
{
    int code = ReplyCode::Success;
    std::string msg = "ok";
    nlohmann::json data = nlohmann::json::object();

    static Reply refused(int code, std::string msg);
    std::string envelope() const;
};

// The request body as the handlers take it: a JSON object, or std::nullopt when the text is not one.
std::optional<nlohmann::json> requestObject(const std::string &body);

// The platform API over HTTP: POST of a JSON object to each path, answered with the envelope. Requests are read
// by the HTTP engine and handled on its worker threads; the store serialises their writes.
// Threads: bind(), run() on one thread; stop() from any thread; the handlers from any thread.
class LessonServer
{
    friend class AccountRoutes; // adds the account service's paths before the server runs

public:
    LessonServer(LessonStore &store, ServerOptions options);
    LessonServer(const LessonServer &) = delete;
    LessonServer &operator=(const LessonServer &) = delete;

    // Binds the listening socket; gives the port, or -1 when binding failed.
    int bind();
    // Serves until stop(); false when it could not serve.
    bool run();
    void stop();

    // The request handlers, each given the request's JSON object.
    Reply getPCConfig(const nlohmann::json &request);
    Reply loginCode(const nlohmann::json &request);
    // When `room` is given and the data may go out, it gets the lesson whose media room must be ready first.
    Reply meetingAccess(const nlohmann::json &request, Role pathRole, std::optional<Lesson> *room = nullptr);
    Reply rtcLog(const nlohmann::json &request);

    double now() const;

private:
    using ReplyCallback = std::function<void(const Reply &)>;
    using Handler = std::function<void(const nlohmann::json &request, ReplyCallback reply)>;
    // Answers with an HTTP status and an envelope's text.
    using Answer = std::function<void(int httpStatus, const std::string &envelope)>;
    using JsonHandler = std::function<void(const HttpRequest &request, const nlohmann::json &body, Answer answer)>;

    // A lesson API path: its test fault applies, then the handler gets the body's JSON object.
    void route(const std::string &path, Handler handler);
    void answerRoute(const std::string &path, const Handler &handler, const HttpRequest &request,
                     const HttpResponder &respond, const std::optional<Fault> &fault);
    // A path whose body must be a JSON object (else it is refused); no faults.
    void routeJson(const std::string &path, JsonHandler handler);
    void routeAdmin();
    void handOutMeeting(const nlohmann::json &request, Role pathRole, ReplyCallback reply);
    // The participant that the request's "token" signed in, checked against its "meeting_id", while the lesson
    // is open (plus `graceSeconds`); else the refusal.
    std::optional<Participant> signedIn(const nlohmann::json &request, std::int64_t graceSeconds, Reply &refusal);
    bool adminAllowed(const HttpRequest &request, const HttpResponder &respond) const;

    LessonStore &store_;
    ServerOptions options_;
    FaultTable faults_;
    HttpServer http_;
};
