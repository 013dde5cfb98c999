#include "JanusRooms.h"

#include "LessonStore.h"
#include "SecureRandom.h"

#include <cstdio>
#include <cstdlib>
#include <httplib.h>

using nlohmann::json;

namespace {

// Janus's own error codes, and the VideoRoom's.
constexpr int sessionNotFound = 458;
constexpr int handleNotFound = 459;

std::optional<std::string> environment(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

std::int64_t nowSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The error of a Janus reply ({"janus":"error","error":{"code","reason"}}); 0 when it is none.
int janusErrorCode(const json &reply)
{
    if (reply.value("janus", "") != "error")
        return 0;
    const auto error = reply.find("error");
    return error != reply.end() && error->is_object() ? error->value("code", -1) : -1;
}

std::string janusErrorText(const json &reply)
{
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_object())
        return "unexpected reply";
    return std::to_string(error->value("code", -1)) + " " + error->value("reason", "");
}

} // namespace

std::optional<JanusRoomsOptions> JanusRoomsOptions::fromEnvironment(const std::optional<std::string> &url,
                                                                    std::string &error)
{
    const auto base = url ? url : environment("VALDRIN_JANUS_URL");
    if (!base)
        return std::nullopt;
    const auto adminKey = environment("VALDRIN_JANUS_ADMIN_KEY");
    const auto apiSecret = environment("VALDRIN_JANUS_API_SECRET");
    if (!adminKey || !apiSecret) {
        error = "the media server needs VALDRIN_JANUS_ADMIN_KEY and VALDRIN_JANUS_API_SECRET in the environment";
        return std::nullopt;
    }
    if (base->rfind("http://", 0) != 0 && base->rfind("https://", 0) != 0) {
        error = "the media server's URL must start with http:// or https://";
        return std::nullopt;
    }
    return JanusRoomsOptions{*base, *adminKey, *apiSecret};
}

JanusRooms::JanusRooms(JanusRoomsOptions options) : options_(std::move(options))
{
    // "http://host:port/base": httplib takes the scheme, host and port; the rest prefixes every path.
    const auto authority = options_.url.find("://") + 3;
    const auto pathStart = options_.url.find('/', authority);
    basePath_ = pathStart == std::string::npos ? "" : options_.url.substr(pathStart);
    while (!basePath_.empty() && basePath_.back() == '/')
        basePath_.pop_back();
    client_ = std::make_unique<httplib::Client>(options_.url.substr(0, pathStart));
    client_->set_connection_timeout(std::chrono::seconds(2));
    client_->set_read_timeout(std::chrono::seconds(5));
    client_->set_write_timeout(std::chrono::seconds(5));
}

JanusRooms::~JanusRooms()
{
    {
        std::lock_guard lock(watchMutex_);
        stopping_ = true;
    }
    watchWake_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

std::optional<json> JanusRooms::post(const std::string &path, json body, std::string &error)
{
    static std::atomic<std::uint64_t> transactions{0};
    body["transaction"] = "t" + std::to_string(++transactions);
    body["apisecret"] = options_.apiSecret;
    const auto result = client_->Post(basePath_ + path, body.dump(), "application/json");
    if (!result) {
        error = "the media server is not reachable (" + httplib::to_string(result.error()) + ")";
        return std::nullopt;
    }
    json reply = json::parse(result->body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
        error = "the media server gave an unreadable reply (HTTP " + std::to_string(result->status) + ")";
        return std::nullopt;
    }
    return reply;
}

std::string JanusRooms::roomSecret(const std::string &name) const
{
    return SecureRandom::sha256Hex(options_.adminKey + "\n" + name);
}

bool JanusRooms::openSession(std::string &error)
{
    sessionId_ = 0;
    handleId_ = 0;
    confirmed_.clear();
    const auto session = post("", {{"janus", "create"}}, error);
    if (!session)
        return false;
    if (session->value("janus", "") != "success") {
        error = "the media server refused a session: " + janusErrorText(*session);
        return false;
    }
    const auto sessionId = session->at("data").value("id", std::uint64_t{0});
    const auto handle =
        post("/" + std::to_string(sessionId), {{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}}, error);
    if (!handle)
        return false;
    if (handle->value("janus", "") != "success") {
        error = "the media server refused the room plug-in: " + janusErrorText(*handle);
        return false;
    }
    sessionId_ = sessionId;
    handleId_ = handle->at("data").value("id", std::uint64_t{0});
    return true;
}

std::optional<json> JanusRooms::roomRequest(const json &body, bool &sessionLost, std::string &error)
{
    sessionLost = false;
    if (sessionId_ == 0) {
        sessionLost = true;
        error = "no session";
        return std::nullopt;
    }
    const auto reply = post("/" + std::to_string(sessionId_) + "/" + std::to_string(handleId_),
                            {{"janus", "message"}, {"body", body}}, error);
    if (!reply)
        return std::nullopt;
    const int code = janusErrorCode(*reply);
    if (code == sessionNotFound || code == handleNotFound) {
        sessionLost = true;
        error = "the media server lost our session";
        return std::nullopt;
    }
    const auto data = reply->find("plugindata");
    if (reply->value("janus", "") != "success" || data == reply->end() || !data->is_object() ||
        !data->contains("data")) {
        error = "the media server refused a room request: " + janusErrorText(*reply);
        return std::nullopt;
    }
    return data->at("data");
}

bool JanusRooms::ensureRoomOnce(const std::string &name, const Room &room, bool &sessionLost, std::string &error)
{
    const auto exists = roomRequest({{"request", "exists"}, {"room", name}}, sessionLost, error);
    if (!exists)
        return false;
    if (exists->value("exists", false)) {
        if (confirmed_.contains(name))
            return true;
        // A room this session did not make (an earlier run of this server made it, perhaps for another lesson
        // with the same name): it gets this lesson's pin, or nobody could join it.
        const auto edited =
            roomRequest({{"request", "edit"}, {"room", name}, {"secret", roomSecret(name)}, {"new_pin", room.pin}},
                        sessionLost, error);
        if (!edited)
            return false;
        if (edited->value("videoroom", "") != "edited") {
            error =
                "the media server did not give room " + name + " its pin: " + edited->value("error", std::string("?"));
            return false;
        }
        confirmed_.insert(name);
        return true;
    }
    const json create = {{"request", "create"},
                         {"room", name},
                         {"admin_key", options_.adminKey},
                         {"pin", room.pin},
                         {"secret", roomSecret(name)},
                         {"is_private", true},
                         {"permanent", false},
                         {"publishers", 3},
                         {"notify_joining", true},
                         {"audiocodec", "opus"},
                         {"videocodec", "vp8"}};
    const auto created = roomRequest(create, sessionLost, error);
    if (!created)
        return false;
    if (created->value("videoroom", "") == "created") {
        ++createdCount_;
        confirmed_.insert(name);
        return true;
    }
    error = "the media server did not create room " + name + ": " + created->value("error", std::string("?"));
    return false;
}

bool JanusRooms::ensureRoomLocked(const std::string &name, const Room &room, std::string &error)
{
    bool sessionLost = false;
    if (ensureRoomOnce(name, room, sessionLost, error))
        return true;
    if (!sessionLost)
        return false;
    // Janus restarted (or our session timed out): every room it had is gone, not only this one.
    if (!openSession(error))
        return false;
    const auto now = nowSeconds();
    for (const auto &[otherName, other] : rooms_) {
        std::string otherError;
        if (otherName != name && other.endsAt > now && !ensureRoomOnce(otherName, other, sessionLost, otherError))
            std::fprintf(stderr, "room %s: %s\n", otherName.c_str(), otherError.c_str());
    }
    return ensureRoomOnce(name, room, sessionLost, error);
}

bool JanusRooms::ensureRoom(const Lesson &lesson, std::string &error)
{
    const Room room{lesson.channelKey, lesson.startTime + lesson.durationSeconds + lesson.forceCloseSeconds};
    std::lock_guard lock(mutex_);
    rooms_[lesson.channelName] = room;
    return ensureRoomLocked(lesson.channelName, room, error);
}

int JanusRooms::createdCount() const
{
    std::lock_guard lock(mutex_);
    return createdCount_;
}

void JanusRooms::startWatch(std::chrono::milliseconds interval)
{
    if (!watcher_.joinable())
        watcher_ = std::thread([this, interval] { watch(interval); });
}

void JanusRooms::watch(std::chrono::milliseconds interval)
{
    std::unique_lock watchLock(watchMutex_);
    while (!watchWake_.wait_for(watchLock, interval, [this] { return stopping_; })) {
        std::lock_guard lock(mutex_);
        const auto now = nowSeconds();
        std::erase_if(rooms_, [now](const auto &entry) { return entry.second.endsAt <= now; });
        std::string error;
        bool sessionLost = sessionId_ == 0;
        if (!sessionLost) {
            const auto reply = post("/" + std::to_string(sessionId_), {{"janus", "keepalive"}}, error);
            if (!reply)
                continue; // not reachable now; it is asked again next time
            sessionLost = janusErrorCode(*reply) == sessionNotFound;
        }
        if (!sessionLost || rooms_.empty())
            continue;
        if (!openSession(error)) {
            std::fprintf(stderr, "media server: %s\n", error.c_str());
            continue;
        }
        for (const auto &[name, room] : rooms_) {
            if (!ensureRoomOnce(name, room, sessionLost, error))
                std::fprintf(stderr, "room %s: %s\n", name.c_str(), error.c_str());
        }
    }
}
