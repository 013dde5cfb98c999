/*
 * Serves the account paths on a LessonServer. The constructor registers each path, and every path
 * but "user/login" goes through route, which answers HTTP 200 with the handler's envelope as
 * produced by dumped. A sign-in first passes the per-address and per-account limiters on the
 * calling thread, then runs login on the hashing pool, which answers later through the captured
 * Answer. Class access and the status log share seatOf, which checks token, lesson_id, role and
 * enrolment in that order and hands back the first refusal. Every reply, success or refusal, is
 * built by envelope, so "code", "msg" and "data" are always present.
 */
#include "AccountRoutes.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <thread>

using nlohmann::json;

namespace {

// The data member defaults to an empty object, so a refusal still carries "data": {} rather than
// null.
json envelope(int code, const std::string &msg, json data = json::object())
{
    return json{{"code", code}, {"msg", msg}, {"data", std::move(data)}};
}

json missing(const char *key, Language language)
{
    return envelope(ReplyCode::MissingField, missingFieldText(key, language));
}

json refusal(int code, Text which, Language language)
{
    return envelope(code, text(which, language));
}

// Compact output with non-ASCII kept as UTF-8; any invalid UTF-8 copied from request text is
// replaced instead of making dump throw.
std::string dumped(const json &reply)
{
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Hashing at the lowest priority: a flood of passwords then takes only the cores that reading, routing and
// the lesson-code sign-ins leave idle, and a password sign-in waits a little longer instead of every request.
constexpr int hashingNiceness = 19;

std::size_t hashingThreads(int configured)
{
    // A configured count above zero wins; otherwise half the cores, at least one: 8 cores give 4,
    // and 1 core or an unknown count (reported as 0) gives 1.
    if (configured > 0)
        return static_cast<std::size_t>(configured);
    return std::max(1u, std::thread::hardware_concurrency() / 2);
}

// A non-empty text.
std::optional<std::string> textOf(const json &request, const char *key)
{
    const auto found = request.find(key);
    // A missing key, a non-string such as 5 or null, and "" all give nothing.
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
    // At most 18 digits keeps stoll inside int64 (eighteen nines is below about 9.22e18), so it
    // cannot throw; "-5", " 7" and "1e3" fail the digit check, while "007" reads as 7.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

// The URL this request reached the server at, for the client's "apiHost".
std::string baseUrlOf(const HttpRequest &request)
{
    const bool ipv6 = request.localAddress.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + request.localAddress + "]" : request.localAddress;
    return "http://" + host + ":" + std::to_string(request.localPort) + "/";
}

} // namespace

AccountRoutes::AccountRoutes(LessonServer &server, LessonStore &lessons, AccountStore &accounts)
    : server_(server), lessons_(lessons), accounts_(accounts),
      byAccount_(server.options_.signIn.failuresPerAccount, server.options_.signIn.windowSeconds),
      byAddress_(server.options_.signIn.failuresPerAddress, server.options_.signIn.windowSeconds),
      hashing_(hashingThreads(server.options_.signIn.hashingThreads),
               static_cast<std::size_t>(std::max(1, server.options_.signIn.hashingQueue)), "pw-hashing",
               hashingNiceness)
{
    // Both limiters share one window but keep separate failure limits; the hashingQueue setting is
    // raised to at least 1, so a zero or negative value still leaves room for a task.
    route("init/getConfig",
          [this](const HttpRequest &request, const json &) { return configuration(baseUrlOf(request)); });
    // Registered directly, not through route, because its answer is given later from a hashing
    // thread and may carry 429, 500 or 503.
    server_.routeJson("user/login", [this](const HttpRequest &request, const json &body,
                                           const LessonServer::Answer &answer) { startLogin(request, body, answer); });
    route("user/logout", [this](const HttpRequest &, const json &body) { return logout(body); });
    route("lesson/studentAccess",
          [this](const HttpRequest &, const json &body) { return classAccess(body, Role::Student); });
    route("lesson/teacherAccess",
          [this](const HttpRequest &, const json &body) { return classAccess(body, Role::Teacher); });
    route("log/rtcLog", [this](const HttpRequest &, const json &body) { return statusLog(body); });
}

AccountRoutes::~AccountRoutes()
{
    // Stops the hashing pool first, while the limiters and stores its queued tasks use are still
    // alive.
    hashing_.stop();
}

void AccountRoutes::route(const std::string &path, Handler handler)
{
    // Every reply goes out as HTTP 200; success or refusal is carried only in the envelope's code.
    server_.routeJson(path, [handler = std::move(handler)](const HttpRequest &request, const json &body,
                                                           const LessonServer::Answer &answer) {
        answer(200, dumped(handler(request, body)));
    });
}

void AccountRoutes::startLogin(const HttpRequest &request, const json &body, const LessonServer::Answer &answer)
{
    const Language language = languageOf(body);
    // The field checks are repeated here so an incomplete request is refused without touching the
    // limiters or the pool.
    const auto account = textOf(body, "account");
    if (!account)
        return answer(200, dumped(missing("account", language)));
    if (!textOf(body, "password"))
        return answer(200, dumped(missing("password", language)));
    // Limited before any hashing: a refused attempt costs the server next to nothing.
    const double now = server_.now();
    const std::string accountKey = *account;
    const std::string addressKey = request.remoteAddress;
    // Refusals are answered after refusalDelay through the server's timer; the reply is serialized
    // now and the Answer copied, since the timer fires after this handler returns.
    const auto refuseLater = [this, answer](int status, const json &reply) {
        server_.http_.after(server_.options_.signIn.refusalDelay,
                            [answer, status, text = dumped(reply)] { answer(status, text); });
    };
    // The address is checked first, so an address over its limit never reaches the account's
    // limiter.
    if (!byAddress_.allow(addressKey, now))
        return refuseLater(429, refusal(ReplyCode::TooManyAttempts, Text::TooManyAttempts, language));
    if (!byAccount_.allow(accountKey, now)) {
        // The address limiter gets succeeded(addressKey, false) here, as on every path that
        // reaches it; only the account limiter is ever given true, after a successful sign-in.
        byAddress_.succeeded(addressKey, false);
        return refuseLater(429, refusal(ReplyCode::TooManyAttempts, Text::TooManyAttempts, language));
    }
    // The task copies the body, keys and Answer because it runs on a hashing thread after this
    // handler has returned.
    const bool queued = hashing_.post([this, body, accountKey, addressKey, answer] {
        try {
            const json reply = login(body);
            // A reply without an integer "code" reads as -1; only a successful sign-in calls the
            // limiters here.
            if (reply.value("code", -1) == ReplyCode::Success) {
                byAccount_.succeeded(accountKey, true);
                byAddress_.succeeded(addressKey, false);
            }
            answer(200, dumped(reply));
        } catch (const std::exception &error) {
            // Store errors and other exceptions end as HTTP 500 with InternalError; the language
            // is read again from the copied body, since the task did not capture it.
            std::fprintf(stderr, "user/login failed: %s\n", error.what());
            answer(500, dumped(refusal(ReplyCode::InternalError, Text::CouldNotServe, languageOf(body))));
        }
    });
    // When the pool takes no task, both limiters get a false result and the client gets 503 Busy
    // after the refusal delay.
    if (!queued) {
        byAccount_.succeeded(accountKey, false);
        byAddress_.succeeded(addressKey, false);
        refuseLater(503, refusal(ReplyCode::Busy, Text::Busy, language));
    }
}

json AccountRoutes::configuration(const std::string &baseUrl)
{
    const ClientConfiguration stored = lessons_.clientConfiguration();
    const ServerOptions &options = server_.options_;
    // Each value set in the server options overrides the one in the lesson store; apiHost and
    // logHost are both the URL the request came in on, and numbers go out as decimal text.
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
    const Language language = languageOf(request);
    const auto account = textOf(request, "account");
    if (!account)
        return missing("account", language);
    const auto password = textOf(request, "password");
    if (!password)
        return missing("password", language);
    // The PBKDF2 work happens in signIn; an unknown account and a wrong password get the same
    // refusal.
    const auto user = accounts_.signIn(*account, *password);
    if (!user)
        return refusal(WrongPassword, Text::WrongPassword, language);
    return envelope(ReplyCode::Success, "ok",
                    {{"user_id", user->id},
                     {"name", user->name},
                     {"user_type", static_cast<int>(user->role)},
                     {"avatar", user->avatar},
                     {"token", accounts_.issueToken(user->id, server_.now())}});
}

json AccountRoutes::logout(const json &request)
{
    const auto token = textOf(request, "token");
    // A missing token and one that is unknown or already revoked both get code 2.
    if (!token || !accounts_.revokeToken(*token))
        return refusal(SignedOut, Text::SignInAgain, languageOf(request));
    return envelope(ReplyCode::Success, "ok");
}

std::optional<AccountRoutes::Seat> AccountRoutes::seatOf(const json &request, std::optional<Role> pathRole,
                                                         json &refused)
{
    const Language language = languageOf(request);
    const auto token = textOf(request, "token");
    const auto user = token ? accounts_.userByToken(*token, server_.now()) : std::nullopt;
    const auto lessonId = numberOf(request, "lesson_id");
    std::optional<Lesson> lesson;
    // Only the first failing check is reported: a valid token without "lesson_id" gets the
    // missing-field refusal even when the user is not enrolled. Without pathRole any role passes.
    // An unknown lesson and one the account is not enrolled in both get NotEnrolled.
    if (!user)
        refused = refusal(SignedOut, Text::SignInAgain, language);
    else if (!lessonId)
        refused = missing("lesson_id", language);
    else if (pathRole && user->role != *pathRole)
        refused = refusal(ReplyCode::WrongRole, Text::WrongClassRole, language);
    else if (!(lesson = lessons_.lesson(*lessonId)) || !accounts_.isEnrolled(user->id, *lessonId))
        refused = refusal(NotEnrolled, Text::NotEnrolled, language);
    else
        return Seat{*user, *lesson};
    return std::nullopt;
}

json AccountRoutes::classAccess(const json &request, Role pathRole)
{
    json refused;
    const auto seat = seatOf(request, pathRole, refused);
    if (!seat)
        return refused;
    const Lesson *lesson = &seat->lesson;
    // Teacher sees the student's uid as "other_uid"; any other role sees the teacher's.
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
    reply["time"] = std::to_string(static_cast<std::int64_t>(server_.now()));
    return reply;
}

json AccountRoutes::statusLog(const json &request)
{
    json refused;
    const auto seat = seatOf(request, std::nullopt, refused);
    if (!seat)
        return refused;
    const Lesson &lesson = seat->lesson;
    const auto targetUid = numberOf(request, "target_uid");
    const auto uploadUid = numberOf(request, "upload_uid");
    // 4294967295, the largest uint32; larger ids are refused as missing, so the casts below cannot
    // wrap.
    constexpr auto uidLimit = std::int64_t(std::numeric_limits<std::uint32_t>::max());
    const Language language = languageOf(request);
    if (!targetUid || *targetUid > uidLimit)
        return missing("target_uid", language);
    if (!uploadUid || *uploadUid > uidLimit)
        return missing("upload_uid", language);
    const auto action = textOf(request, "action");
    if (!action)
        return missing("action", language);
    if (*action != "enter" && *action != "exit" && *action != "neterr")
        return refusal(ReplyCode::UnknownAction, Text::UnknownAction, language);
    // The reporter must be the caller's own uid in this lesson: a teacher reports only with the
    // lesson's teacher uid. target_uid is not matched against the lesson.
    if (*uploadUid != lesson.uidOf(seat->user.role))
        return refusal(ReplyCode::OtherReporter, Text::OtherReporter, language);

    PresenceReport report;
    report.meetingId = lesson.meetingId;
    report.action = *action;
    report.targetUid = static_cast<std::uint32_t>(*targetUid);
    report.uploadUid = static_cast<std::uint32_t>(*uploadUid);
    // The server's clock, not a time sent by the client.
    report.receivedAt = server_.now();
    lessons_.addPresence(report);
    return envelope(ReplyCode::Success, "ok");
}
