#pragma once

#include "WorkerPool.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct Lesson;

namespace httplib {
class Client;
}

struct JanusRoomsOptions
{
    // The Janus HTTP API's base, e.g. "http://127.0.0.2:8088/janus".
    std::string url;
    // The VideoRoom plugin's admin_key, needed to create rooms.
    std::string adminKey;
    // Janus's api_secret: sent with every request; the engines use it as their App ID.
    std::string apiSecret;
    // The longest one request to Janus may take; a hung media server costs no more than this per request.
    std::chrono::milliseconds callTimeout{2000};
    // Where the log lines go; standard error when unset.
    std::function<void(const std::string &line)> log;

    // From the environment: VALDRIN_JANUS_URL (or the given URL), VALDRIN_JANUS_ADMIN_KEY,
    // VALDRIN_JANUS_API_SECRET. Secrets are never taken from the command line, where other users can read them.
    // Absent when no URL is given; `error` says what is missing when the URL is given without the secrets.
    static std::optional<JanusRoomsOptions> fromEnvironment(const std::optional<std::string> &url, std::string &error);
};

// The lessons' rooms on a Janus VideoRoom: each lesson has one room named by its channel name, with the channel
// key as its pin, string ids, joining notices and three publishers. Janus forgets rooms made through its API
// when it restarts, so a room is checked (and made again) before each hand-out of meeting data, and a watch
// re-creates the rooms of lessons still running as soon as it sees that Janus lost its session.
// Talk to Janus happens on threads of its own, never under a lock that anything else waits for: a hung media
// server delays only the rooms being checked. Checks of one room at the same time share one round of requests.
// Thread-safe: every public member may be called from any thread; the callbacks run on the rooms' threads.
class JanusRooms
{
public:
    using Done = std::function<void(bool ready, const std::string &error)>;

    explicit JanusRooms(JanusRoomsOptions options);
    ~JanusRooms();
    JanusRooms(const JanusRooms &) = delete;
    JanusRooms &operator=(const JanusRooms &) = delete;

    // Makes sure the lesson's room exists, then calls `done` once: false, with a developer's message, when
    // Janus could not be reached or refused.
    void ensureRoomAsync(const Lesson &lesson, Done done);
    // The same, waiting for the outcome.
    bool ensureRoom(const Lesson &lesson, std::string &error);

    // Starts the background check, every `interval`: it keeps the session alive, and when Janus has restarted
    // it re-creates the rooms of the lessons that have not ended.
    void startWatch(std::chrono::milliseconds interval);

    // How many times a room was created, and how many rounds the watch made; tests read them.
    int createdCount() const;
    int watchRounds() const;

private:
    struct Room
    {
        std::string pin;
        std::int64_t endsAt = 0; // seconds since 1970, after which the watch lets the room go
    };
    struct Session
    {
        std::uint64_t id = 0;
        std::uint64_t handle = 0;
        std::uint64_t generation = 0; // one more for each session opened
    };
    class Call;

    // One request to Janus; the reply object, or nullopt (with `error`) when no readable reply came.
    std::optional<nlohmann::json> post(Call &call, const std::string &path, nlohmann::json body, std::string &error);
    // Opens a new session unless one newer than `lostGeneration` was opened meanwhile.
    bool renewSession(Call &call, std::uint64_t lostGeneration, std::string &error);
    // A room's own secret (needed to edit or destroy it): derived from the admin key, so a later run of this
    // server can still edit the rooms an earlier one made, and nobody without the key can.
    std::string roomSecret(const std::string &name) const;
    // A VideoRoom request on the session's handle; the plugin's data, or nullopt. `sessionLost` tells a session
    // Janus no longer knows (it restarted, or our session timed out).
    std::optional<nlohmann::json> roomRequest(Call &call, const Session &session, const nlohmann::json &body,
                                              bool &sessionLost, std::string &error);
    // `afterRace`: the create was refused as made meanwhile by another hand-out, and this is the check after it.
    bool ensureRoomOnce(Call &call, const Session &session, const std::string &name, const Room &room,
                        bool &sessionLost, std::string &error, bool afterRace = false);
    // The job of one room's check: answers everyone who waits for it.
    void check(const std::string &name, const Room &room);
    void watch(std::chrono::milliseconds interval);
    // Logs only when reachability changes, not at every request that finds it unchanged.
    void noteReachable(bool reachable, const std::string &error);
    void log(const std::string &line) const;

    JanusRoomsOptions options_;
    std::string origin_;
    std::string basePath_;

    mutable std::mutex mutex_; // guards what follows; never held while talking to Janus
    Session session_;
    std::map<std::string, Room> rooms_;
    // The rooms this session made or gave their pin; cleared with a new session.
    std::set<std::string> confirmed_;
    // Rooms with a check under way, and who waits for its outcome.
    std::map<std::string, std::vector<Done>> waiting_;
    std::set<Call *> calls_;
    std::optional<bool> reachable_;
    bool stopping_ = false;
    int createdCount_ = 0;
    int watchRounds_ = 0;

    // Held only while a session is opened, so that several checks that find it lost open one.
    std::mutex renewMutex_;

    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool watchStopping_ = false;
    std::thread watcher_;
    WorkerPool checks_;
};
