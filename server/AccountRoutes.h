#pragma once

#include "AccountStore.h"
#include "LessonServer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <string>

// The account service's paths on the platform server: sign-in with account and password, sign-out, class
// access, the status log and the client configuration. Each is a POST of a JSON object answered with the envelope
// {"code", "msg", "data"}; a request whose "token" is not a live session is answered with code 2, which makes
// the client sign the user out. Installed on a LessonServer before it runs; lives as long as that server.
class AccountRoutes
{
public:
    // The envelope codes of this service beside LessonServer's.
    static constexpr int SignedOut = 2;
    static constexpr int WrongPassword = 1101;
    static constexpr int NotEnrolled = 1102;

    AccountRoutes(LessonServer &server, LessonStore &lessons, AccountStore &accounts);

    nlohmann::json configuration(const std::string &baseUrl);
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

    using Handler = std::function<nlohmann::json(const httplib::Request &, const nlohmann::json &)>;
    void route(const std::string &path, Handler handler);

    LessonServer &server_;
    LessonStore &lessons_;
    AccountStore &accounts_;
};
