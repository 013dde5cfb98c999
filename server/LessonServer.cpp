#include "LessonServer.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <strings.h>
#include <sys/socket.h>
#include <thread>

using nlohmann::json;

namespace {

constexpr const char *jsonType = "application/json; charset=utf-8";
constexpr const char *adminTokenHeader = "X-Admin-Token";

double nowSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A non-empty text field.
std::optional<std::string> textField(const json &request, const char *key)
{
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
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_string()) {
        const auto &text = value->get_ref<const std::string &>();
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
    if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

Reply missingField(const char *key)
{
    return Reply::refused(ReplyCode::MissingField, std::string("Missing or invalid field \"") + key + "\".");
}

bool isLoopback(const std::string &address)
{
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

// Compares secrets in time that does not depend on where they differ.
bool sameSecret(const std::string &given, const std::string &expected)
{
    if (given.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

void answer(httplib::Response &response, int httpStatus, const Reply &reply)
{
    response.status = httpStatus;
    response.set_content(reply.envelope(), jsonType);
}

void answerTooLarge(httplib::Response &response)
{
    answer(response, 413, Reply::refused(ReplyCode::BodyTooLarge, "The request body is too large."));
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
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

std::string Reply::envelope() const
{
    // Texts from the command line may hold bytes that are not UTF-8; they must not make the reply fail.
    return json{{"code", code}, {"msg", msg}, {"data", data}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

LessonServer::LessonServer(LessonStore &store, ServerOptions options) : store_(store), options_(std::move(options))
{
    const int threads = options_.threadCount;
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    server_.set_payload_max_length(options_.maxBodyBytes);
    // Idle keep-alive connections hold a pool thread; keep that short so many clients can take turns.
    server_.set_keep_alive_timeout(2);
    server_.set_keep_alive_max_count(100);
    // Headers and body go out in separate writes; without this, Nagle and delayed ACKs add 40 ms to each reply.
    server_.set_tcp_nodelay(true);
    // httplib's default also sets SO_REUSEPORT, which lets a second server share the port unnoticed.
    server_.set_socket_options([this](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listenSocket_ = socket;
    });

    route("init/getPCConfig", [this](const json &request) { return getPCConfig(request); });
    route("User/loginCode", [this](const json &request) { return loginCode(request); });
    route("Meeting/studentAccess", [this](const json &request) { return meetingAccess(request, Role::Student); });
    route("Meeting/teacherAccess", [this](const json &request) { return meetingAccess(request, Role::Teacher); });
    route("Meeting/assistantAccess", [this](const json &request) { return meetingAccess(request, Role::Assistant); });
    route("Log/rtcLog", [this](const json &request) { return rtcLog(request); });
    routeAdmin();

    // Answers that httplib makes itself (unknown path, oversized body) still carry an envelope.
    const httplib::Server::HandlerWithResponse errorHandler = [](const httplib::Request &,
                                                                 httplib::Response &response) {
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        if (response.status == 413)
            answerTooLarge(response);
        else if (response.status == 404 || response.status == 405)
            answer(response, response.status, Reply::refused(ReplyCode::UnknownPath, "Unknown request path."));
        else
            answer(response, response.status,
                   Reply::refused(ReplyCode::InternalError, "The request could not be served."));
        return httplib::Server::HandlerResponse::Handled;
    };
    server_.set_error_handler(errorHandler);
    // httplib reads a body of unknown length whole before it looks for a handler: on any other path such a body
    // is refused unread (route() reads its own within the limit).
    server_.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        const bool unboundedBody = request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS" &&
                                   !request.has_header("Content-Length");
        if (!unboundedBody || boundedPaths_.contains(request.path))
            return httplib::Server::HandlerResponse::Unhandled;
        response.set_header("Connection", "close");
        answer(response, 404, Reply::refused(ReplyCode::UnknownPath, "Unknown request path."));
        return httplib::Server::HandlerResponse::Handled;
    });
    // Only the method, path and status: bodies hold codes and tokens.
    server_.set_logger([](const httplib::Request &request, const httplib::Response &response) {
        std::fprintf(stderr, "%s %s %d\n", escapedForLog(request.method).c_str(), escapedForLog(request.path).c_str(),
                     response.status);
    });
}

int LessonServer::bind()
{
    int port = -1;
    if (options_.port == 0)
        port = server_.bind_to_any_port(options_.host);
    else if (server_.bind_to_port(options_.host, options_.port))
        port = options_.port;
    // httplib listens with a backlog of 5: a burst of clients connecting at once would see dropped
    // connection attempts and retries of a second or more. Listening again only raises the backlog.
    if (port > 0)
        ::listen(listenSocket_, SOMAXCONN);
    return port;
}

bool LessonServer::run()
{
    bool served = true;
    if (!stopRequested_)
        served = server_.listen_after_bind();
    runEnded_ = true;
    return served;
}

void LessonServer::stop()
{
    stopRequested_ = true;
    faults_.shutdown();
    // httplib ignores a stop that comes before its loop runs: a stop right after the start waits until the loop
    // runs or run() has seen the request (bounded, for a run() that never comes).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!server_.is_running() && !runEnded_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
}

bool LessonServer::readBody(const httplib::Request &request, const httplib::ContentReader &content, std::string &body,
                            httplib::Response &response) const
{
    // A request with neither a length nor chunks has no body (httplib would read to the end of the stream).
    if (!request.has_header("Content-Length") &&
        strcasecmp(request.get_header_value("Transfer-Encoding").c_str(), "chunked") != 0)
        return true;
    // httplib limits only bodies that declare their length; chunked ones are limited here. The rest of a body
    // too large is read and dropped, so the connection stays in step.
    bool tooLarge = false;
    const bool read = content([&](const char *data, std::size_t length) {
        tooLarge = tooLarge || length > options_.maxBodyBytes - body.size();
        if (!tooLarge)
            body.append(data, length);
        return true;
    });
    if (tooLarge || response.status == 413) {
        answerTooLarge(response);
        return false;
    }
    if (!read) {
        answer(response, 400, Reply::refused(ReplyCode::UnreadableBody, "The request body could not be read."));
        return false;
    }
    return true;
}

void LessonServer::route(const std::string &path, Handler handler)
{
    boundedPaths_.insert("/" + path);
    server_.Post("/" + path, [this, path, handler](const httplib::Request &request, httplib::Response &response,
                                                   const httplib::ContentReader &content) {
        std::string requestBody;
        if (!readBody(request, content, requestBody, response))
            return;
        if (const auto fault = faults_.find(path)) {
            if (fault->delayMs > 0 && !faults_.wait(fault->delayMs))
                return answer(response, 503, Reply::refused(ReplyCode::InternalError, "The server is stopping."));
            if (fault->replacesAnswer()) {
                response.status = fault->httpStatus;
                response.set_content(*fault->body, jsonType);
                return;
            }
        }
        const auto body = requestObject(requestBody);
        if (!body)
            return answer(response, 200,
                          Reply::refused(ReplyCode::UnreadableBody, "The request body is not a JSON object."));
        try {
            answer(response, 200, handler(*body));
        } catch (const std::exception &error) {
            std::fprintf(stderr, "%s failed: %s\n", path.c_str(), error.what());
            answer(response, 500, Reply::refused(ReplyCode::InternalError, "The server could not serve the request."));
        }
    });
}

void LessonServer::routeAdmin()
{
    if (options_.adminToken.empty())
        return;
    boundedPaths_.insert({"/admin/fault", "/admin/clear"});
    server_.Post("/admin/fault", [this](const httplib::Request &request, httplib::Response &response,
                                        const httplib::ContentReader &content) {
        std::string requestBody;
        if (!readBody(request, content, requestBody, response) || !adminAllowed(request, response))
            return;
        const json body = requestObject(requestBody).value_or(json());
        const auto path = body.is_object() ? textField(body, "path") : std::nullopt;
        if (!path)
            return answer(response, 400, missingField("path"));
        std::string error;
        const auto fault = Fault::fromJson(body, error);
        if (!fault)
            return answer(response, 400, Reply::refused(ReplyCode::MissingField, error));
        faults_.set(*path, *fault);
        answer(response, 200, Reply());
    });
    server_.Post("/admin/clear", [this](const httplib::Request &request, httplib::Response &response,
                                        const httplib::ContentReader &content) {
        std::string ignored;
        if (!readBody(request, content, ignored, response) || !adminAllowed(request, response))
            return;
        faults_.clear();
        answer(response, 200, Reply());
    });
}

bool LessonServer::adminAllowed(const httplib::Request &request, httplib::Response &response) const
{
    if (isLoopback(request.remote_addr) && sameSecret(request.get_header_value(adminTokenHeader), options_.adminToken))
        return true;
    answer(response, 403, Reply::refused(ReplyCode::Forbidden, "Not allowed."));
    return false;
}

Reply LessonServer::getPCConfig(const json &)
{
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
    const auto code = textField(request, "code");
    if (!code)
        return missingField("code");
    const auto participant = store_.participantByCode(*code);
    if (!participant)
        return Reply::refused(ReplyCode::UnknownLessonCode, "Unknown lesson code.");
    const auto lesson = store_.lesson(participant->meetingId);
    if (!lesson)
        return Reply::refused(ReplyCode::UnknownLessonCode, "Unknown lesson code.");

    Reply reply;
    reply.data = {{"token", store_.issueToken(*participant, nowSeconds())},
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

std::optional<Participant> LessonServer::signedIn(const json &request, Reply &refusal)
{
    const auto token = textField(request, "token");
    const auto meetingId = integerField(request, "meeting_id");
    std::optional<Participant> participant;
    if (!token)
        refusal = missingField("token");
    else if (!meetingId)
        refusal = missingField("meeting_id");
    else if (!(participant = store_.participantByToken(*token, nowSeconds())))
        refusal = Reply::refused(ReplyCode::InvalidToken, "Invalid token, please sign in again.");
    else if (participant->meetingId != *meetingId)
        refusal = Reply::refused(ReplyCode::OtherLesson, "This sign-in is for another lesson.");
    else
        return participant;
    return std::nullopt;
}

Reply LessonServer::meetingAccess(const json &request, Role pathRole)
{
    Reply refusal;
    const auto participant = signedIn(request, refusal);
    if (!participant)
        return refusal;
    if (participant->role != pathRole)
        return Reply::refused(ReplyCode::WrongRole, "This meeting access is not for your role.");
    const auto lesson = store_.lesson(participant->meetingId);
    if (!lesson)
        return Reply::refused(ReplyCode::OtherLesson, "This sign-in is for another lesson.");
    if (std::string error; options_.prepareRoom && !options_.prepareRoom(*lesson, error)) {
        std::fprintf(stderr, "%s: %s\n", lesson->channelName.c_str(), error.c_str());
        return Reply::refused(ReplyCode::InternalError, "The lesson's media server is not available.");
    }

    Reply reply;
    reply.data = {{"signaling_key", lesson->signalingKey},   {"channel_key", lesson->channelKey},
                  {"channel_name", lesson->channelName},     {"uid", participant->uid},
                  {"student_id", lesson->studentUid},        {"teacher_id", lesson->teacherUid},
                  {"assistant_id", lesson->assistantUid},    {"start_time", lesson->startTime},
                  {"duration", lesson->durationSeconds},     {"countdown", lesson->countdownSeconds},
                  {"forceclose", lesson->forceCloseSeconds}, {"play_volume", lesson->playVolume},
                  {"record_volume", lesson->recordVolume},   {"audio_scenario", lesson->audioScenario},
                  {"audio_profile", lesson->audioProfile}};
    return reply;
}

Reply LessonServer::rtcLog(const json &request)
{
    Reply refusal;
    const auto participant = signedIn(request, refusal);
    if (!participant)
        return refusal;
    const auto targetUid = uidField(request, "target_uid");
    if (!targetUid)
        return missingField("target_uid");
    const auto uploadUid = uidField(request, "upload_uid");
    if (!uploadUid)
        return missingField("upload_uid");
    const auto action = textField(request, "action");
    if (!action)
        return missingField("action");
    if (*action != "enter" && *action != "exit" && *action != "neterr")
        return Reply::refused(ReplyCode::UnknownAction, "Unknown presence action.");
    if (participant->uid != *uploadUid)
        return Reply::refused(ReplyCode::OtherReporter, "The reporter is not the signed-in user.");

    PresenceReport report;
    report.meetingId = participant->meetingId;
    report.action = *action;
    report.targetUid = *targetUid;
    report.uploadUid = *uploadUid;
    report.receivedAt = nowSeconds();
    store_.addPresence(report);
    return Reply();
}
