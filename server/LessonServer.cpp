/*
 * Serves the lesson platform's JSON-over-HTTP API on top of HttpServer and LessonStore. The
 * constructor registers each path. route() adds the per-path test fault from faults_.
 * answerRoute() parses the body into a JSON object and turns the handler's Reply into an HTTP 200
 * envelope, or an exception into a 500. The admin paths, registered only when a token is
 * configured, edit faults_. Sign-in starts at loginCode(), which trades a lesson code for a token;
 * later requests check that token against their meeting_id through signedIn(). handOutMeeting()
 * can hold the meeting data back until prepareRoom reports the media room ready or roomDeadline
 * passes.
 */
#include "LessonServer.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>

using nlohmann::json;

namespace {

// The header that carries the admin secret; adminAllowed compares its value with
// ServerOptions::adminToken.
constexpr const char *adminTokenHeader = "x-admin-token";

// Wall-clock seconds since the epoch, with a sub-second fraction; now() uses it only when no clock
// is injected.
double systemSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A non-empty text field.
std::optional<std::string> textField(const json &request, const char *key)
{
    // A missing key, a non-string value and "" all give nullopt, so handlers treat an empty field
    // the same as a missing one.
    const auto value = request.find(key);
    if (value == request.end() || !value->is_string() || value->get_ref<const std::string &>().empty())
        return std::nullopt;
    return value->get<std::string>();
}

// An integer given as a JSON number or as decimal text; clients send ids either way.
std::optional<std::int64_t> integerField(const json &request, const char *key)
{
    const auto value = request.find(key);
    if (value == request.end())
        return std::nullopt;
    // Unsigned JSON numbers above the int64 range, such as 9223372036854775808, give nullopt
    // instead of wrapping to a negative id.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    // Negative JSON integers pass here; callers that need a non-negative value, such as uidField,
    // reject them themselves.
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_string()) {
        const auto &text = value->get_ref<const std::string &>();
        // Only digits are taken, so "-5" or " 7" fail. The cap of 18 digits keeps std::stoll from
        // overflowing, since the largest accepted text, 999999999999999999, is below the int64
        // maximum of about 9.22e18. Leading zeros are allowed: "007" gives 7.
        if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoll(text);
    }
    return std::nullopt;
}

// A channel uid: an unsigned 32-bit integer, as a number or as decimal text.
std::optional<std::uint32_t> uidField(const json &request, const char *key)
{
    const auto value = integerField(request, key);
    // Example: "4294967296" parses as an int64 but exceeds 4294967295, so it is refused rather
    // than truncated to 0.
    if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Builds the MissingField refusal whose message names the field in the requester's language.
Reply missingField(const char *key, Language language)
{
    return Reply::refused(ReplyCode::MissingField, missingFieldText(key, language));
}

Reply refusal(int code, Text which, Language language)
{
    return Reply::refused(code, text(which, language));
}

// A prefix test that accepts IPv4 127.x.x.x, IPv6 ::1 and the IPv4-mapped ::ffff:127.x form that
// dual-stack sockets report.
bool isLoopback(const std::string &address)
{
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// Compares secrets in time that does not depend on where they differ.
bool sameSecret(const std::string &given, const std::string &expected)
{
    // Unequal lengths return at once. For equal lengths every byte pair is XORed into difference,
    // so the loop runs the full length even after the first mismatch.
    if (given.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

HttpResponse httpResponse(int httpStatus, std::string body)
{
    HttpResponse response;
    response.status = httpStatus;
    response.body = std::move(body);
    return response;
}

// The envelope of the answers the HTTP engine makes itself; it has not read the request's "lan".
std::string engineRefusal(int httpStatus)
{
    // Statuses without a case of their own, such as 500 or 503, fall to InternalError with the
    // generic text.
    switch (httpStatus) {
    case 400:
        return refusal(ReplyCode::UnreadableBody, Text::UnreadableBody, Language::English).envelope();
    case 404:
        return refusal(ReplyCode::UnknownPath, Text::UnknownPath, Language::English).envelope();
    case 405:
        return refusal(ReplyCode::MethodNotServed, Text::MethodNotServed, Language::English).envelope();
    case 413:
        return refusal(ReplyCode::BodyTooLarge, Text::BodyTooLarge, Language::English).envelope();
    case 431:
        return refusal(ReplyCode::HeadersTooLarge, Text::HeadersTooLarge, Language::English).envelope();
    default:
        return refusal(ReplyCode::InternalError, Text::CouldNotServe, Language::English).envelope();
    }
}

// Request paths come decoded: a "%0A" in one would start a forged log line. Bytes outside printable ASCII,
// and "%" itself, are written percent-encoded.
std::string escapedForLog(const std::string &text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A byte below 0x20, from 0x7f up, or '%' becomes three characters: a newline 0x0A is
        // written "%0A" and '%' itself "%25". Escaping '%' lets a logged "%0A" be told apart from
        // a path that held those three characters literally.
        if (byte < 0x20 || byte >= 0x7f || byte == '%') {
            escaped += '%';
            escaped += digits[byte >> 4];
            escaped += digits[byte & 0xf];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

Reply Reply::refused(int code, std::string msg)
{
    Reply reply;
    reply.code = code;
    reply.msg = std::move(msg);
    return reply;
}

std::optional<json> requestObject(const std::string &body)
{
    // With exceptions off, malformed text yields a discarded value instead of throwing. Valid JSON
    // that is not an object, such as [] or 3, is refused too, so handlers may call find() on the
    // result.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

// Every reply, success or refusal, carries the three keys code, msg and data. dump(-1) gives
// compact text on a single line.
std::string Reply::envelope() const
{
    // Texts from the command line may hold bytes that are not UTF-8; they must not make the reply fail.
    return json{{"code", code}, {"msg", msg}, {"data", data}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// http_ is built from options_.http. That works only because options_ is declared before http_ in
// the class; swapping those members would read an unconstructed options_.
LessonServer::LessonServer(LessonStore &store, ServerOptions options)
    : store_(store), options_(std::move(options)), http_(options_.http)
{
    route("init/getPCConfig", [this](const json &request, const ReplyCallback &reply) { reply(getPCConfig(request)); });
    route("User/loginCode", [this](const json &request, const ReplyCallback &reply) { reply(loginCode(request)); });
    // The three meeting paths share handOutMeeting and differ only in the role that the token's
    // participant must hold.
    for (const auto &[path, role] :
         {std::pair{"Meeting/studentAccess", Role::Student}, std::pair{"Meeting/teacherAccess", Role::Teacher},
          std::pair{"Meeting/assistantAccess", Role::Assistant}}) {
        // role = role copies the structured binding into the lambda, since C++17 lambdas cannot
        // capture structured bindings directly.
        route(path, [this, role = role](const json &request, ReplyCallback reply) {
            handOutMeeting(request, role, std::move(reply));
        });
    }
    route("Log/rtcLog", [this](const json &request, const ReplyCallback &reply) { reply(rtcLog(request)); });
    // Adds the admin paths only when an admin token is configured.
    routeAdmin();

    // Supplies the bodies for answers the engine makes before any handler runs, such as an unknown
    // path or an oversized body.
    http_.setRefusalBody(engineRefusal);
    // Only the method, path and status: bodies hold codes and tokens.
    http_.setLogger([](const std::string &method, const std::string &path, int status) {
        std::fprintf(stderr, "%s %s %d\n", escapedForLog(method).c_str(), escapedForLog(path).c_str(), status);
    });
}

double LessonServer::now() const
{
    // An injected clock, when set, drives every time check in this class, so tests can move a
    // lesson across its close time.
    return options_.clock ? options_.clock() : systemSeconds();
}

// Listens on options_.host and options_.port; with port 0 the system picks one, and that port is
// returned.
int LessonServer::bind()
{
    return http_.bind(options_.host, options_.port);
}

bool LessonServer::run()
{
    return http_.run();
}

void LessonServer::stop()
{
    http_.stop();
}

// The fault is looked up on each request, so a fault set or cleared through the admin paths
// applies to the next request on that path without registering it again.
void LessonServer::route(const std::string &path, Handler handler)
{
    http_.route("/" + path, [this, path, handler = std::move(handler)](HttpRequest request, HttpResponder respond) {
        const auto fault = faults_.find(path);
        if (fault && fault->delayMs > 0) {
            // A timer, not a sleeping thread: delayed answers hold no worker, and the server's stop drops them.
            http_.after(std::chrono::milliseconds(fault->delayMs),
                        [this, path, &handler, request = std::move(request), respond, fault] {
                            answerRoute(path, handler, request, respond, fault);
                        });
            return;
        }
        // An undelayed request is answered at once on the calling thread; the fault is still
        // passed on, so a replacing fault applies.
        answerRoute(path, handler, request, respond, fault);
    });
}

void LessonServer::answerRoute(const std::string &path, const Handler &handler, const HttpRequest &request,
                               const HttpResponder &respond, const std::optional<Fault> &fault)
{
    // A replacing fault is sent before the body is read, so even an unreadable body gets the
    // fault's status and body.
    if (fault && fault->replacesAnswer())
        return respond(httpResponse(fault->httpStatus, *fault->body));
    // An unreadable body is refused inside the envelope with HTTP 200, not 400, and in English,
    // since no "lan" could be read.
    const auto body = requestObject(request.body);
    if (!body)
        return respond(
            httpResponse(200, refusal(ReplyCode::UnreadableBody, Text::NotAnObject, Language::English).envelope()));
    try {
        // respond is captured by value so the callback stays valid when a handler such as
        // handOutMeeting replies later from another thread. Only exceptions thrown before the
        // handler returns reach the catch.
        handler(*body, [respond](const Reply &reply) { respond(httpResponse(200, reply.envelope())); });
    } catch (const std::exception &error) {
        // Only the path and the exception text are logged; the body, which may hold codes or
        // tokens, is not.
        std::fprintf(stderr, "%s failed: %s\n", path.c_str(), error.what());
        respond(
            httpResponse(500, refusal(ReplyCode::InternalError, Text::CouldNotServe, languageOf(*body)).envelope()));
    }
}

// Unlike route(), these handlers also get the raw HttpRequest and pick the HTTP status of each
// answer themselves; faults_ is never consulted.
void LessonServer::routeJson(const std::string &path, JsonHandler handler)
{
    http_.route("/" + path, [path, handler = std::move(handler)](HttpRequest request, HttpResponder respond) {
        const Answer answer = [respond](int httpStatus, const std::string &envelope) {
            respond(httpResponse(httpStatus, envelope));
        };
        const auto body = requestObject(request.body);
        if (!body)
            return answer(200, refusal(ReplyCode::UnreadableBody, Text::NotAnObject, Language::English).envelope());
        try {
            handler(request, *body, answer);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s failed: %s\n", path.c_str(), error.what());
            answer(500, refusal(ReplyCode::InternalError, Text::CouldNotServe, languageOf(*body)).envelope());
        }
    });
}

void LessonServer::routeAdmin()
{
    if (options_.adminToken.empty())
        return;
    http_.route("/admin/fault", [this](HttpRequest request, HttpResponder respond) {
        if (!adminAllowed(request, respond))
            return;
        // An unreadable or non-object body becomes JSON null. That fails the object check, so it
        // is refused as a missing "path" with 400.
        const json body = requestObject(request.body).value_or(json());
        const auto path = body.is_object() ? textField(body, "path") : std::nullopt;
        if (!path)
            return respond(httpResponse(400, missingField("path", Language::English).envelope()));
        std::string error;
        // Fault::fromJson reads the rest of the body and fills error when it cannot; that text
        // becomes the refusal message.
        const auto fault = Fault::fromJson(body, error);
        if (!fault)
            return respond(httpResponse(400, Reply::refused(ReplyCode::MissingField, error).envelope()));
        // The path is stored as given, without the leading slash that route() adds, which matches
        // how route() looks faults up. It is not checked against the registered routes.
        faults_.set(*path, *fault);
        respond(httpResponse(200, Reply().envelope()));
    });
    http_.route("/admin/clear", [this](HttpRequest request, HttpResponder respond) {
        if (!adminAllowed(request, respond))
            return;
        // Removes every fault at once; there is no per-path removal.
        faults_.clear();
        respond(httpResponse(200, Reply().envelope()));
    });
}

bool LessonServer::adminAllowed(const HttpRequest &request, const HttpResponder &respond) const
{
    // Both conditions must hold: a correct token from a non-loopback address is still refused.
    if (isLoopback(request.remoteAddress) && sameSecret(request.header(adminTokenHeader), options_.adminToken))
        return true;
    // The refusal is sent here, so a caller that gets false must only return without answering
    // again.
    respond(httpResponse(403, refusal(ReplyCode::Forbidden, Text::Forbidden, Language::English).envelope()));
    return false;
}

Reply LessonServer::getPCConfig(const json &)
{
    // Each client setting given in the options wins over the stored one of the same name. An unset
    // option falls back to the store; for example, an unset update with a stored "0" gives 0.
    const ClientConfiguration stored = store_.clientConfiguration();
    Reply reply;
    reply.data = {{"rtcAppId", options_.rtcAppId.value_or(stored.rtcAppId)},
                  {"app",
                   {{"update", options_.update.value_or(stored.update)},
                    {"newVer", options_.newVersion.value_or(stored.newVersion)},
                    {"updateMsg", options_.updateMessage.value_or(stored.updateMessage)},
                    {"updateUrl", options_.updateUrl.value_or(stored.updateUrl)}}}};
    return reply;
}

Reply LessonServer::loginCode(const json &request)
{
    const Language language = languageOf(request);
    const auto code = textField(request, "code");
    if (!code)
        return missingField("code", language);
    const auto participant = store_.participantByCode(*code);
    // An unknown code and a code whose lesson row is gone give the same refusal.
    const auto lesson = participant ? store_.lesson(participant->meetingId) : std::nullopt;
    if (!lesson)
        return refusal(ReplyCode::UnknownLessonCode, Text::UnknownLessonCode, language);
    // Said here, not by a meeting request that would refuse the token a moment later.
    const double time = now();
    // Example: with closesAt 5000, a sign-in at 4999.5 gets a token and one at 5000.0 is refused.
    if (time >= static_cast<double>(lesson->closesAt()))
        return refusal(ReplyCode::LessonEnded, Text::LessonEnded, language);

    Reply reply;
    // The token is issued at the same time that passed the close check; user_type is the role's
    // integer value.
    reply.data = {{"token", store_.issueToken(*participant, time)},
                  {"meeting_id", participant->meetingId},
                  {"user_id", participant->uid},
                  {"user_type", static_cast<int>(participant->role)},
                  {"config",
                   {{"rtc_video_profile", lesson->videoProfile},
                    {"screen_sharing", lesson->screenSharing ? 1 : 0},
                    {"recording", lesson->recording ? 1 : 0},
                    {"play_volume", lesson->playVolume},
                    {"record_volume", lesson->recordVolume},
                    {"audio_scenario", lesson->audioScenario},
                    {"audio_profile", lesson->audioProfile}}}};
    return reply;
}

std::optional<Participant> LessonServer::signedIn(const json &request, std::int64_t graceSeconds, Reply &refused)
{
    const Language language = languageOf(request);
    const auto token = textField(request, "token");
    // Accepts meeting_id as a JSON number or as decimal text.
    const auto meetingId = integerField(request, "meeting_id");
    std::optional<Participant> participant;
    // The checks run in this order, so a request missing both fields is told about token first,
    // and exactly one refusal is set whenever nullopt is returned. The store applies expiry: a
    // token is found only while now is before the lesson's close plus graceSeconds. A valid token
    // for another lesson is refused rather than answered with its own lesson's data.
    if (!token)
        refused = missingField("token", language);
    else if (!meetingId)
        refused = missingField("meeting_id", language);
    else if (!(participant = store_.participantByToken(*token, now(), graceSeconds)))
        refused = refusal(ReplyCode::InvalidToken, Text::InvalidToken, language);
    else if (participant->meetingId != *meetingId)
        refused = refusal(ReplyCode::OtherLesson, Text::OtherLesson, language);
    else
        return participant;
    return std::nullopt;
}

Reply LessonServer::meetingAccess(const json &request, Role pathRole, std::optional<Lesson> *room)
{
    const Language language = languageOf(request);
    Reply refused;
    // With grace 0, meeting data goes out only while the lesson is open.
    const auto participant = signedIn(request, 0, refused);
    if (!participant)
        return refused;
    // Example: a teacher's token sent to Meeting/studentAccess is refused with WrongRole.
    if (participant->role != pathRole)
        return refusal(ReplyCode::WrongRole, Text::WrongRole, language);
    const auto lesson = store_.lesson(participant->meetingId);
    // If the lesson row is gone after the token check, that is reported as OtherLesson.
    if (!lesson)
        return refusal(ReplyCode::OtherLesson, Text::OtherLesson, language);

    Reply reply;
    reply.data = {{"signaling_key", lesson->signalingKey},   {"channel_key", lesson->channelKey},
                  {"channel_name", lesson->channelName},     {"uid", participant->uid},
                  {"student_id", lesson->studentUid},        {"teacher_id", lesson->teacherUid},
                  {"assistant_id", lesson->assistantUid},    {"start_time", lesson->startTime},
                  {"duration", lesson->durationSeconds},     {"countdown", lesson->countdownSeconds},
                  {"forceclose", lesson->forceCloseSeconds}, {"play_volume", lesson->playVolume},
                  {"record_volume", lesson->recordVolume},   {"audio_scenario", lesson->audioScenario},
                  {"audio_profile", lesson->audioProfile}};
    // room is set only on success, so handOutMeeting can tell a refusal by room staying empty.
    if (room)
        *room = lesson;
    return reply;
}

void LessonServer::handOutMeeting(const json &request, Role pathRole, ReplyCallback reply)
{
    std::optional<Lesson> room;
    const Reply data = meetingAccess(request, pathRole, &room);
    // Refusals, and servers without prepareRoom, are answered at once with no timer.
    if (!room || !options_.prepareRoom)
        return reply(data);
    // The first of the room's outcome and the deadline answers; the responder takes only one.
    const Reply unavailable = refusal(ReplyCode::InternalError, Text::MediaServerUnavailable, languageOf(request));
    const std::string channel = room->channelName;
    http_.after(options_.roomDeadline, [reply, unavailable] { reply(unavailable); });
    // reply, data and unavailable are captured by copy, since this callback and the timer's may
    // run after this method has returned.
    options_.prepareRoom(*room, [reply, data, unavailable, channel](bool ready, const std::string &error) {
        if (!ready)
            std::fprintf(stderr, "%s: %s\n", channel.c_str(), error.c_str());
        reply(ready ? data : unavailable);
    });
}

Reply LessonServer::rtcLog(const json &request)
{
    const Language language = languageOf(request);
    Reply refused;
    // Uses the grace from the options, so reports are accepted after close, unlike meetingAccess,
    // which allows none.
    const auto participant = signedIn(request, options_.reportGraceSeconds, refused);
    if (!participant)
        return refused;
    const auto targetUid = uidField(request, "target_uid");
    if (!targetUid)
        return missingField("target_uid", language);
    const auto uploadUid = uidField(request, "upload_uid");
    if (!uploadUid)
        return missingField("upload_uid", language);
    const auto action = textField(request, "action");
    if (!action)
        return missingField("action", language);
    // Only these three actions are stored; any other text is refused.
    if (*action != "enter" && *action != "exit" && *action != "neterr")
        return refusal(ReplyCode::UnknownAction, Text::UnknownAction, language);
    // A participant may report on any target_uid, but only as itself: upload_uid must be its own
    // uid.
    if (participant->uid != *uploadUid)
        return refusal(ReplyCode::OtherReporter, Text::OtherReporter, language);

    PresenceReport report;
    report.meetingId = participant->meetingId;
    report.action = *action;
    report.targetUid = *targetUid;
    report.uploadUid = *uploadUid;
    // Stamped with the server's time, not with any time taken from the request.
    report.receivedAt = now();
    store_.addPresence(report);
    // A success reply whose data is an empty object.
    return Reply();
}
