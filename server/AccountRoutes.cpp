#include "AccountRoutes.h"

#include <chrono>
#include <cstdio>
#include <limits>

using nlohmann::json;

namespace {

json envelope(int code, const std::string &msg, json data = json::object())
{
    return json{{"code", code}, {"msg", msg}, {"data", std::move(data)}};
}

json missing(const char *key)
{
    return envelope(ReplyCode::MissingField, std::string("Missing or invalid field \"") + key + "\".");
}

double secondsNow()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A non-empty text.
std::optional<std::string> textOf(const json &request, const char *key)
{
    const auto found = request.find(key);
    if (found == request.end() || !found->is_string() || found->get_ref<const std::string &>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

// A non-negative whole number, sent as a JSON number or as decimal text.
std::optional<std::int64_t> numberOf(const json &request, const char *key)
{
    const auto found = request.find(key);
    if (found == request.end())
        return std::nullopt;
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        return value >= 0 ? std::optional(value) : std::nullopt;
    }
    if (!found->is_string())
        return std::nullopt;
    const auto &text = found->get_ref<const std::string &>();
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

// The URL this request reached the server at, for the client's "apiHost".
std::string baseUrlOf(const httplib::Request &request)
{
    const bool ipv6 = request.local_addr.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + request.local_addr + "]" : request.local_addr;
    return "http://" + host + ":" + std::to_string(request.local_port) + "/";
}

} // namespace

AccountRoutes::AccountRoutes(LessonServer &server, LessonStore &lessons, AccountStore &accounts)
    : server_(server), lessons_(lessons), accounts_(accounts)
{
    route("init/getConfig",
          [this](const httplib::Request &request, const json &) { return configuration(baseUrlOf(request)); });
    route("user/login", [this](const httplib::Request &, const json &body) { return login(body); });
    route("user/logout", [this](const httplib::Request &, const json &body) { return logout(body); });
    route("lesson/studentAccess",
          [this](const httplib::Request &, const json &body) { return classAccess(body, Role::Student); });
    route("lesson/teacherAccess",
          [this](const httplib::Request &, const json &body) { return classAccess(body, Role::Teacher); });
    route("log/rtcLog", [this](const httplib::Request &, const json &body) { return statusLog(body); });
}

void AccountRoutes::route(const std::string &path, Handler handler)
{
    // Bodies are read through the lesson server's reader, so the account paths keep the same size limit for
    // bodies of every kind (declared length or chunked).
    server_.boundedPaths_.insert("/" + path);
    server_.server_.Post("/" + path, [this, path, handler](const httplib::Request &request, httplib::Response &response,
                                                           const httplib::ContentReader &content) {
        std::string requestBody;
        if (!server_.readBody(request, content, requestBody, response))
            return;
        const json body = json::parse(requestBody, nullptr, false);
        json reply;
        if (body.is_discarded() || !body.is_object()) {
            reply = envelope(ReplyCode::UnreadableBody, "The request body is not a JSON object.");
        } else {
            try {
                reply = handler(request, body);
            } catch (const std::exception &error) {
                std::fprintf(stderr, "%s failed: %s\n", path.c_str(), error.what());
                response.status = 500;
                reply = envelope(ReplyCode::InternalError, "The server could not serve the request.");
            }
        }
        response.set_content(reply.dump(-1, ' ', false, json::error_handler_t::replace),
                             "application/json; charset=utf-8");
    });
}

json AccountRoutes::configuration(const std::string &baseUrl)
{
    const ClientConfiguration stored = lessons_.clientConfiguration();
    const ServerOptions &options = server_.options_;
    return envelope(ReplyCode::Success, "ok",
                    {{"apiHost", baseUrl},
                     {"logHost", baseUrl},
                     {"uploadMaxSize", "2097152"},
                     {"rtcAppId", options.rtcAppId.value_or(stored.rtcAppId)},
                     {"rtcVideoProfile", "55"},
                     {"app",
                      {{"newVer", options.newVersion.value_or(stored.newVersion)},
                       {"update", std::to_string(options.update.value_or(stored.update))},
                       {"updateMsg", options.updateMessage.value_or(stored.updateMessage)},
                       {"updateUrl", options.updateUrl.value_or(stored.updateUrl)}}}});
}

json AccountRoutes::login(const json &request)
{
    const auto account = textOf(request, "account");
    if (!account)
        return missing("account");
    const auto password = textOf(request, "password");
    if (!password)
        return missing("password");
    const auto user = accounts_.signIn(*account, *password);
    if (!user)
        return envelope(WrongPassword, "Wrong account or password.");
    return envelope(ReplyCode::Success, "ok",
                    {{"user_id", user->id},
                     {"name", user->name},
                     {"user_type", static_cast<int>(user->role)},
                     {"avatar", user->avatar},
                     {"token", accounts_.issueToken(user->id, secondsNow())}});
}

json AccountRoutes::logout(const json &request)
{
    const auto token = textOf(request, "token");
    if (!token || !accounts_.revokeToken(*token))
        return envelope(SignedOut, "Please sign in again.");
    return envelope(ReplyCode::Success, "ok");
}

std::optional<AccountRoutes::Seat> AccountRoutes::seatOf(const json &request, std::optional<Role> pathRole,
                                                         json &refusal)
{
    const auto token = textOf(request, "token");
    const auto user = token ? accounts_.userByToken(*token) : std::nullopt;
    const auto lessonId = numberOf(request, "lesson_id");
    std::optional<Lesson> lesson;
    if (!user)
        refusal = envelope(SignedOut, "Please sign in again.");
    else if (!lessonId)
        refusal = missing("lesson_id");
    else if (pathRole && user->role != *pathRole)
        refusal = envelope(ReplyCode::WrongRole, "This class access is not for your role.");
    else if (!(lesson = lessons_.lesson(*lessonId)) || !accounts_.isEnrolled(user->id, *lessonId))
        refusal = envelope(NotEnrolled, "You are not in this lesson.");
    else
        return Seat{*user, *lesson};
    return std::nullopt;
}

json AccountRoutes::classAccess(const json &request, Role pathRole)
{
    json refusal;
    const auto seat = seatOf(request, pathRole, refusal);
    if (!seat)
        return refusal;
    const Lesson *lesson = &seat->lesson;
    const Role other = pathRole == Role::Teacher ? Role::Student : Role::Teacher;
    json reply = envelope(ReplyCode::Success, "ok",
                          {{"channel_key", lesson->channelKey},
                           {"channel_name", lesson->channelName},
                           {"signaling_key", lesson->signalingKey},
                           {"uid", lesson->uidOf(pathRole)},
                           {"other_uid", lesson->uidOf(other)},
                           {"start_time", std::to_string(lesson->startTime)},
                           {"duration", std::to_string(lesson->durationSeconds)},
                           {"countdown", std::to_string(lesson->countdownSeconds)},
                           {"forceclose", std::to_string(lesson->forceCloseSeconds)}});
    // The moment of joining the class.
    reply["time"] = std::to_string(static_cast<std::int64_t>(secondsNow()));
    return reply;
}

json AccountRoutes::statusLog(const json &request)
{
    json refusal;
    const auto seat = seatOf(request, std::nullopt, refusal);
    if (!seat)
        return refusal;
    const Lesson &lesson = seat->lesson;
    const auto targetUid = numberOf(request, "target_uid");
    const auto uploadUid = numberOf(request, "upload_uid");
    constexpr auto uidLimit = std::int64_t(std::numeric_limits<std::uint32_t>::max());
    if (!targetUid || *targetUid > uidLimit)
        return missing("target_uid");
    if (!uploadUid || *uploadUid > uidLimit)
        return missing("upload_uid");
    const auto action = textOf(request, "action");
    if (!action)
        return missing("action");
    if (*action != "enter" && *action != "exit" && *action != "neterr")
        return envelope(ReplyCode::UnknownAction, "Unknown presence action.");
    if (*uploadUid != lesson.uidOf(seat->user.role))
        return envelope(ReplyCode::OtherReporter, "The reporter is not the signed-in user.");

    PresenceReport report;
    report.meetingId = lesson.meetingId;
    report.action = *action;
    report.targetUid = static_cast<std::uint32_t>(*targetUid);
    report.uploadUid = static_cast<std::uint32_t>(*uploadUid);
    report.receivedAt = secondsNow();
    lessons_.addPresence(report);
    return envelope(ReplyCode::Success, "ok");
}
