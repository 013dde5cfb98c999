#pragma once

#include "AccountStore.h"
#include "AttemptLimiter.h"
#include "LessonServer.h"
#include "WorkerPool.h"

#include <nlohmann/json.hpp>
#include <string>

// The account service's paths on the platform server: sign-in with account and password, sign-out, class
// access, the status log and the client configuration. Each is a POST of a JSON object answered with the envelope
// {"code", "msg", "data"}; a request whose "token" is not a live session is answered with code 2, which makes
// the client sign the user out. Passwords are hashed on a few threads of their own, never on the server's
// request threads, and failed sign-ins are limited per account and per client address (429).
// Installed on a LessonServer before it runs; lives as long as that server.
// Threads: the handlers run on the server's worker threads and on the hashing threads.
class AccountRoutes
{
public:
    // The envelope codes of this service beside LessonServer's.
    static constexpr int SignedOut = 2;
    static constexpr int WrongPassword = 1101;
    static constexpr int NotEnrolled = 1102;

    AccountRoutes(LessonServer &server, LessonStore &lessons, AccountStore &accounts);
    ~AccountRoutes();

    nlohmann::json configuration(const std::string &baseUrl);
    // The password check and the new session; takes the hashing time.
    nlohmann::json login(const nlohmann::json &request);
    nlohmann::json logout(const nlohmann::json &request);
    nlohmann::json classAccess(const nlohmann::json &request, Role pathRole);
    nlohmann::json statusLog(const nlohmann::json &request);

private:
    struct Seat
    {
        AccountUser user;
        Lesson lesson;
    };
    // The signed-in user and the request's "lesson_id", a lesson the user is enrolled in (and, when a role is
    // given, the user's role); else nothing, with the refusal to answer.
    std::optional<Seat> seatOf(const nlohmann::json &request, std::optional<Role> pathRole, nlohmann::json &refusal);
    // Limits, then hands the sign-in to the hashing threads.
    void startLogin(const HttpRequest &request, const nlohmann::json &body, const LessonServer::Answer &answer);

    using Handler = std::function<nlohmann::json(const HttpRequest &, const nlohmann::json &)>;
    void route(const std::string &path, Handler handler);

    LessonServer &server_;
    LessonStore &lessons_;
    AccountStore &accounts_;
    AttemptLimiter byAccount_;
    AttemptLimiter byAddress_;
    WorkerPool hashing_;
};
