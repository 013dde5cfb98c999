#pragma once

#include "FaultTable.h"
#include "LessonStore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

struct ServerOptions
{
    std::string host = "127.0.0.1";
    int port = 8080; // 0 picks a free port
    int threadCount = 32;
    std::size_t maxBodyBytes = 64 * 1024;
    // Empty: the admin requests (test faults) are not served at all.
    std::string adminToken;
    // The client configuration; each one set here overrides the stored setting.
    std::optional<std::string> rtcAppId;
    std::optional<std::int64_t> update;
    std::optional<std::string> newVersion;
    std::optional<std::string> updateMessage;
    std::optional<std::string> updateUrl;
    // Makes the lesson's media room ready before its meeting data is handed out; false (with a message for
    // the log) refuses the hand-out. Unset: nothing to prepare.
    std::function<bool(const Lesson &, std::string &error)> prepareRoom;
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

// The platform API over HTTP: POST of a JSON object to each path, answered with the envelope. Request threads
// come from httplib's pool; the store serialises their writes.
// Threads: bind(), run() on one thread; stop() from any thread.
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
    Reply meetingAccess(const nlohmann::json &request, Role pathRole);
    Reply rtcLog(const nlohmann::json &request);

private:
    using Handler = std::function<Reply(const nlohmann::json &)>;
    // Every POST path with a body is served through here, which reads that body within maxBodyBytes.
    void route(const std::string &path, Handler handler);
    void routeAdmin();
    // The participant that the request's "token" signed in, checked against its "meeting_id"; else the refusal.
    std::optional<Participant> signedIn(const nlohmann::json &request, Reply &refusal);
    bool adminAllowed(const httplib::Request &request, httplib::Response &response) const;
    // Reads the body within maxBodyBytes; else answers the refusal and gives false.
    bool readBody(const httplib::Request &request, const httplib::ContentReader &content, std::string &body,
                  httplib::Response &response) const;

    LessonStore &store_;
    ServerOptions options_;
    FaultTable faults_;
    httplib::Server server_;
    // The paths whose handlers read their bodies within the limit themselves.
    std::set<std::string> boundedPaths_;
    socket_t listenSocket_ = INVALID_SOCKET;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> runEnded_{false};
};
