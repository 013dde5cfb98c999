/*
 * Keeps a room on a Janus VideoRoom for each lesson and re-creates rooms that Janus has lost.
 * ensureRoomAsync records the room and queues one check per room name on the worker pool; later
 * requests for the same name only join the waiting list. The check runs exists, then edit or
 * create, renews the shared session once if Janus no longer knows it, answers all waiters, and
 * after a renewal re-ensures the other live rooms. A watch thread sends keepalives and re-creates
 * running rooms when the session is gone. Every exchange goes through a Call registered in calls_,
 * so the destructor can cut it short; mutex_ is never held across HTTP.
 */
#include "JanusRooms.h"

#include "LessonStore.h"
#include "SecureRandom.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <httplib.h>

using nlohmann::json;

namespace {

// Threads that talk to Janus for the hand-outs: rooms of different lessons are checked side by side.
constexpr std::size_t checkThreads = 8;

// Janus's own error codes, and the VideoRoom's.
constexpr int sessionNotFound = 458;
constexpr int handleNotFound = 459;

// An empty variable counts as unset, so exporting a name with no value is the same as leaving it
// out.
std::optional<std::string> environment(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// Wall-clock seconds since the epoch, the same scale as Room::endsAt, which comes from the
// lesson's start time.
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
    // An error reply without a usable error object gives -1 rather than 0, so callers can't
    // mistake it for success or for the 458/459 codes.
    return error != reply.end() && error->is_object() ? error->value("code", -1) : -1;
}

std::string janusErrorText(const json &reply)
{
    // Also reached for replies that are not errors but have the wrong shape, which is why the
    // fallback text is generic.
    const auto error = reply.find("error");
    if (error == reply.end() || !error->is_object())
        return "unexpected reply";
    return std::to_string(error->value("code", -1)) + " " + error->value("reason", "");
}

} // namespace

std::optional<JanusRoomsOptions> JanusRoomsOptions::fromEnvironment(const std::optional<std::string> &url,
                                                                    std::string &error)
{
    // An explicit URL overrides the environment. With no URL at all, `error` is left untouched,
    // which tells "no media server" apart from a misconfigured one.
    const auto base = url ? url : environment("VALDRIN_JANUS_URL");
    if (!base)
        return std::nullopt;
    const auto adminKey = environment("VALDRIN_JANUS_ADMIN_KEY");
    const auto apiSecret = environment("VALDRIN_JANUS_API_SECRET");
    if (!adminKey || !apiSecret) {
        error = "the media server needs VALDRIN_JANUS_ADMIN_KEY and VALDRIN_JANUS_API_SECRET in the environment";
        return std::nullopt;
    }
    // rfind(prefix, 0) only matches at position 0, so it is a prefix test. It also guarantees the
    // constructor will find "://" in the URL.
    if (base->rfind("http://", 0) != 0 && base->rfind("https://", 0) != 0) {
        error = "the media server's URL must start with http:// or https://";
        return std::nullopt;
    }
    return JanusRoomsOptions{*base, *adminKey, *apiSecret};
}

// A client of one check or of the watch, known to the rooms while it talks, so that stopping can cut it short.
class JanusRooms::Call
{
public:
    // The timeout is split into whole seconds plus the remainder in microseconds: 2500 ms gives 2
    // and 500000. The same limit applies to connecting, reading and writing.
    explicit Call(JanusRooms &rooms) : rooms_(rooms), client_(rooms.origin_)
    {
        const auto timeout = rooms.options_.callTimeout;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
        client_.set_connection_timeout(seconds.count(), micros.count());
        client_.set_read_timeout(seconds.count(), micros.count());
        client_.set_write_timeout(seconds.count(), micros.count());
        client_.set_keep_alive(true);
        // Registering and reading stopping_ under one lock leaves no gap. A Call made before the
        // destructor sets stopping_ is in calls_ when the destructor stops them all, and one made
        // after stops itself here.
        std::lock_guard lock(rooms_.mutex_);
        rooms_.calls_.insert(this);
        if (rooms_.stopping_)
            client_.stop();
    }
    // Unregisters in the body, before client_ is destroyed, so the destructor never stops a client
    // that no longer exists.
    ~Call()
    {
        std::lock_guard lock(rooms_.mutex_);
        rooms_.calls_.erase(this);
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    httplib::Client &client() { return client_; }
    bool stopping() const
    {
        std::lock_guard lock(rooms_.mutex_);
        return rooms_.stopping_;
    }

private:
    JanusRooms &rooms_;
    httplib::Client client_;
};

JanusRooms::JanusRooms(JanusRoomsOptions options) : options_(std::move(options)), checks_(checkThreads)
{
    // "http://host:port/base": httplib takes the scheme, host and port; the rest prefixes every path.
    const auto authority = options_.url.find("://") + 3;
    const auto pathStart = options_.url.find('/', authority);
    basePath_ = pathStart == std::string::npos ? "" : options_.url.substr(pathStart);
    while (!basePath_.empty() && basePath_.back() == '/')
        basePath_.pop_back();
    origin_ = options_.url.substr(0, pathStart);
}

// The order matters. First it stops in-flight clients so their posts fail fast, then wakes and
// joins the watch, then stops the pool. Only then are any waiters that no check answered told
// false, outside the lock so their callbacks may take locks of their own.
JanusRooms::~JanusRooms()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (Call *call : calls_)
            call->client().stop();
    }
    {
        std::lock_guard lock(watchMutex_);
        watchStopping_ = true;
    }
    watchWake_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
    checks_.stop();
    std::map<std::string, std::vector<Done>> unanswered;
    {
        std::lock_guard lock(mutex_);
        unanswered.swap(waiting_);
    }
    for (auto &[name, waiters] : unanswered) {
        for (Done &done : waiters)
            done(false, "the server is stopping");
    }
}

void JanusRooms::log(const std::string &line) const
{
    if (options_.log)
        options_.log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

// Logs only transitions. If the first result ever seen is reachable, nothing is logged; if it is
// unreachable, the error is logged. The log call happens after the lock is released.
void JanusRooms::noteReachable(bool reachable, const std::string &error)
{
    {
        std::lock_guard lock(mutex_);
        if (reachable_ == reachable)
            return;
        const bool first = !reachable_.has_value();
        reachable_ = reachable;
        if (first && reachable)
            return; // nothing to say while all is well
    }
    log(reachable ? std::string("media server: reachable again") : "media server: " + error);
}

std::optional<json> JanusRooms::post(Call &call, const std::string &path, json body, std::string &error)
{
    // Function-static and atomic, so every post from any instance or thread gets a distinct
    // transaction id: "t1", "t2", and so on.
    static std::atomic<std::uint64_t> transactions{0};
    body["transaction"] = "t" + std::to_string(++transactions);
    body["apisecret"] = options_.apiSecret;
    if (call.stopping()) {
        error = "the server is stopping";
        return std::nullopt;
    }
    const auto result = call.client().Post(basePath_ + path, body.dump(), "application/json");
    if (!result) {
        error = "the media server is not reachable (" + httplib::to_string(result.error()) + ")";
        // A failure during stopping comes from our own client stop, so it does not mark Janus as
        // unreachable.
        if (!call.stopping())
            noteReachable(false, error);
        return std::nullopt;
    }
    // Any HTTP answer counts as reachable, even an error status or a body that won't parse.
    noteReachable(true, {});
    // Parsing with exceptions off: bad JSON shows up as is_discarded instead of throwing.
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

bool JanusRooms::renewSession(Call &call, std::uint64_t lostGeneration, std::string &error)
{
    // Held across the HTTP calls, so checks that all found the session lost open it one after
    // another. Each later one sees the newer generation and returns at once.
    std::lock_guard renewing(renewMutex_);
    {
        std::lock_guard lock(mutex_);
        // Example: two checks lost generation 3. The first opens generation 4; the second sees 4 ≠
        // 3 with a nonzero id and returns true. At start-up both the id and the generation are 0,
        // so a session is opened.
        if (session_.generation != lostGeneration && session_.id != 0)
            return true; // another check opened one while this one waited
    }
    const auto created = post(call, "", {{"janus", "create"}}, error);
    if (!created)
        return false;
    if (created->value("janus", "") != "success") {
        error = "the media server refused a session: " + janusErrorText(*created);
        return false;
    }
    const auto sessionId = created->at("data").value("id", std::uint64_t{0});
    const auto handle =
        post(call, "/" + std::to_string(sessionId), {{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}}, error);
    if (!handle)
        return false;
    if (handle->value("janus", "") != "success") {
        error = "the media server refused the room plug-in: " + janusErrorText(*handle);
        return false;
    }
    // The new id and handle are published together only after both create and attach succeeded.
    // confirmed_ is cleared because rooms confirmed under the old session may be gone.
    std::lock_guard lock(mutex_);
    session_.id = sessionId;
    session_.handle = handle->at("data").value("id", std::uint64_t{0});
    ++session_.generation;
    confirmed_.clear();
    return true;
}

std::optional<json> JanusRooms::roomRequest(Call &call, const Session &session, const json &body, bool &sessionLost,
                                            std::string &error)
{
    sessionLost = false;
    // Id 0 means no session has been opened yet. It is reported as lost so the caller opens one.
    if (session.id == 0) {
        sessionLost = true;
        error = "no session";
        return std::nullopt;
    }
    const auto reply = post(call, "/" + std::to_string(session.id) + "/" + std::to_string(session.handle),
                            {{"janus", "message"}, {"body", body}}, error);
    if (!reply)
        return std::nullopt;
    const int code = janusErrorCode(*reply);
    if (code == sessionNotFound || code == handleNotFound) {
        sessionLost = true;
        error = "the media server lost our session";
        return std::nullopt;
    }
    // The plugin's answer sits under plugindata.data. A room request refused by the plugin still
    // arrives as "success" here, with the refusal inside that data, which is why callers check the
    // "videoroom" field.
    const auto data = reply->find("plugindata");
    if (reply->value("janus", "") != "success" || data == reply->end() || !data->is_object() ||
        !data->contains("data")) {
        error = "the media server refused a room request: " + janusErrorText(*reply);
        return std::nullopt;
    }
    return data->at("data");
}

bool JanusRooms::ensureRoomOnce(Call &call, const Session &session, const std::string &name, const Room &room,
                                bool &sessionLost, std::string &error, bool afterRace)
{
    const auto exists = roomRequest(call, session, {{"request", "exists"}, {"room", name}}, sessionLost, error);
    if (!exists)
        return false;
    if (exists->value("exists", false)) {
        {
            std::lock_guard lock(mutex_);
            // A room already confirmed under this same session generation needs no edit.
            // Confirmations from an older session do not count.
            if (session_.generation == session.generation && confirmed_.contains(name))
                return true;
        }
        // A room this session did not make (an earlier run of this server made it, perhaps for another lesson
        // with the same name): it gets this lesson's pin, or nobody could join it.
        const auto edited = roomRequest(
            call, session, {{"request", "edit"}, {"room", name}, {"secret", roomSecret(name)}, {"new_pin", room.pin}},
            sessionLost, error);
        if (!edited)
            return false;
        if (edited->value("videoroom", "") != "edited") {
            error =
                "the media server did not give room " + name + " its pin: " + edited->value("error", std::string("?"));
            return false;
        }
        std::lock_guard lock(mutex_);
        // Recorded only if no renewal happened meanwhile, so a room confirmed under a lost session
        // is never left in confirmed_.
        if (session_.generation == session.generation)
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
    const auto created = roomRequest(call, session, create, sessionLost, error);
    if (!created)
        return false;
    if (created->value("videoroom", "") == "created") {
        std::lock_guard lock(mutex_);
        // Counts every create, even one whose confirmation is then dropped because the session
        // changed.
        ++createdCount_;
        if (session_.generation == session.generation)
            confirmed_.insert(name);
        return true;
    }
    // Another hand-out of this lesson made the room between our check and our create: it is the room wanted,
    // taken as one this session did not make (so it gets the lesson's pin), not a failure.
    constexpr int RoomExists = 427;
    // afterRace allows one retry only: a second 427 in a row is reported as an error instead of
    // recursing again.
    if (created->value("error_code", 0) == RoomExists && !afterRace)
        return ensureRoomOnce(call, session, name, room, sessionLost, error, true);
    error = "the media server did not create room " + name + ": " + created->value("error", std::string("?"));
    return false;
}

void JanusRooms::check(const std::string &name, const Room &room)
{
    // The session is copied under the lock and used without it, since the lock is never held while
    // talking to Janus.
    Session session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    Call call(*this);
    std::string error;
    bool sessionLost = false;
    bool ready = ensureRoomOnce(call, session, name, room, sessionLost, error);
    bool renewed = false;
    // Retries at most once, with the renewed session, and only when the failure was a lost
    // session.
    if (!ready && sessionLost && renewSession(call, session.generation, error)) {
        // Janus restarted (or our session timed out): every room it had is gone, not only this one.
        renewed = true;
        {
            std::lock_guard lock(mutex_);
            session = session_;
        }
        ready = ensureRoomOnce(call, session, name, room, sessionLost, error);
    }
    std::vector<Done> waiters;
    std::vector<std::pair<std::string, Room>> others;
    {
        std::lock_guard lock(mutex_);
        // Taking the waiters and erasing the entry in one locked step matters. A later
        // ensureRoomAsync then starts a fresh check instead of joining one whose answer has
        // already gone out.
        waiters = std::move(waiting_[name]);
        waiting_.erase(name);
        const auto now = nowSeconds();
        // After a renewal, other rooms still running are re-ensured on this thread. This happens
        // after this room's waiters are answered, so they don't wait for it. Those failures are
        // only logged.
        if (renewed) {
            for (const auto &[otherName, other] : rooms_) {
                if (otherName != name && other.endsAt > now)
                    others.emplace_back(otherName, other);
            }
        }
    }
    for (const Done &done : waiters)
        done(ready, error);
    for (const auto &[otherName, other] : others) {
        std::string otherError;
        if (!ensureRoomOnce(call, session, otherName, other, sessionLost, otherError))
            log("room " + otherName + ": " + otherError);
    }
}

void JanusRooms::ensureRoomAsync(const Lesson &lesson, Done done)
{
    // Example: start 1000, duration 3600, force-close 300 gives endsAt 4900. The watch keeps the
    // room until that second has passed.
    const Room room{lesson.channelKey, lesson.startTime + lesson.durationSeconds + lesson.forceCloseSeconds};
    const std::string name = lesson.channelName;
    {
        std::unique_lock lock(mutex_);
        // While stopping, `done` runs at once on the caller's thread, after the lock is released.
        if (stopping_) {
            lock.unlock();
            done(false, "the server is stopping");
            return;
        }
        // Overwritten on each call, so the watch and renewals use the latest pin and end time.
        rooms_[name] = room;
        auto [entry, first] = waiting_.try_emplace(name);
        entry->second.push_back(std::move(done));
        if (!first)
            return; // a check of this room is under way: its outcome answers this one too
    }
    checks_.post([this, name, room] { check(name, room); });
}

bool JanusRooms::ensureRoom(const Lesson &lesson, std::string &error)
{
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<bool> outcome;
    // `done` may run on a pool thread, or right away when stopping. In that case outcome is
    // already set and the wait below returns at once.
    ensureRoomAsync(lesson, [&](bool ready, const std::string &message) {
        std::lock_guard lock(mutex);
        outcome = ready;
        error = message;
        answered.notify_all();
    });
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return outcome.has_value(); });
    return *outcome;
}

int JanusRooms::createdCount() const
{
    std::lock_guard lock(mutex_);
    return createdCount_;
}

int JanusRooms::watchRounds() const
{
    std::lock_guard lock(mutex_);
    return watchRounds_;
}

void JanusRooms::startWatch(std::chrono::milliseconds interval)
{
    // Only the first call starts the thread; later calls are ignored, along with their interval.
    if (!watcher_.joinable())
        watcher_ = std::thread([this, interval] { watch(interval); });
}

void JanusRooms::watch(std::chrono::milliseconds interval)
{
    // One Call serves the whole life of the thread, so its keep-alive connection is reused between
    // rounds.
    Call call(*this);
    std::unique_lock watchLock(watchMutex_);
    // The predicate returns true when stopping, which ends the loop; a plain timeout starts a
    // round. watchLock is dropped during the round, so the destructor can set watchStopping_
    // without waiting on Janus.
    while (!watchWake_.wait_for(watchLock, interval, [this] { return watchStopping_; })) {
        watchLock.unlock();
        Session session;
        std::vector<std::pair<std::string, Room>> running;
        {
            std::lock_guard lock(mutex_);
            ++watchRounds_;
            const auto now = nowSeconds();
            // Ended rooms leave rooms_ here, so neither the watch nor a renewal in check()
            // re-creates them.
            std::erase_if(rooms_, [now](const auto &entry) { return entry.second.endsAt <= now; });
            session = session_;
            running.assign(rooms_.begin(), rooms_.end());
        }
        std::string error;
        // Having no session counts as lost without asking Janus. When Janus is unreachable,
        // answered stays false and nothing is renewed this round.
        bool sessionLost = session.id == 0;
        bool answered = true;
        if (!sessionLost) {
            const auto reply = post(call, "/" + std::to_string(session.id), {{"janus", "keepalive"}}, error);
            answered = reply.has_value(); // not reachable now: asked again next time
            sessionLost = reply && janusErrorCode(*reply) == sessionNotFound;
        }
        // A session is only opened when there are rooms to re-create, so an idle server does not
        // keep one open.
        if (answered && sessionLost && !running.empty() && renewSession(call, session.generation, error)) {
            {
                std::lock_guard lock(mutex_);
                session = session_;
            }
            for (const auto &[name, room] : running) {
                if (!ensureRoomOnce(call, session, name, room, sessionLost, error))
                    log("room " + name + ": " + error);
            }
        }
        watchLock.lock();
    }
}
