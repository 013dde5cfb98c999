#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>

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

    // From the environment: VALDRIN_JANUS_URL (or the given URL), VALDRIN_JANUS_ADMIN_KEY,
    // VALDRIN_JANUS_API_SECRET. Secrets are never taken from the command line, where other users can read them.
    // Absent when no URL is given; `error` says what is missing when the URL is given without the secrets.
    static std::optional<JanusRoomsOptions> fromEnvironment(const std::optional<std::string> &url, std::string &error);
};

// The lessons' rooms on a Janus VideoRoom: each lesson has one room named by its channel name, with the channel
// key as its pin, string ids, joining notices and three publishers. Janus forgets rooms made through its API
// when it restarts, so a room is checked (and made again) before each hand-out of meeting data, and a watch
// re-creates the rooms of lessons still running as soon as it sees that Janus lost its session.
// Thread-safe: ensureRoom() is called from the request threads; one mutex serialises the talk to Janus.
class JanusRooms
{
public:
    explicit JanusRooms(JanusRoomsOptions options);
    ~JanusRooms();
    JanusRooms(const JanusRooms &) = delete;
    JanusRooms &operator=(const JanusRooms &) = delete;

    // Makes sure the lesson's room exists; false, with a developer's message in `error`, when Janus could not
    // be reached or refused.
    bool ensureRoom(const Lesson &lesson, std::string &error);

    // Starts the background check, every `interval`: it keeps the session alive, and when Janus has restarted
    // it re-creates the rooms of the lessons that have not ended.
    void startWatch(std::chrono::milliseconds interval);

    // How many times a room was created; tests read it.
    int createdCount() const;

private:
    struct Room
    {
        std::string pin;
        std::int64_t endsAt = 0; // seconds since 1970, after which the watch lets the room go
    };

    // One request to Janus; the reply object, or nullopt (with `error`) when no readable reply came.
    std::optional<nlohmann::json> post(const std::string &path, nlohmann::json body, std::string &error);
    bool openSession(std::string &error);
    // A room's own secret (needed to edit or destroy it): derived from the admin key, so a later run of this
    // server can still edit the rooms an earlier one made, and nobody without the key can.
    std::string roomSecret(const std::string &name) const;
    // A VideoRoom request on our handle; the plugin's data, or nullopt. `sessionLost` tells a session Janus
    // no longer knows (it restarted, or our session timed out).
    std::optional<nlohmann::json> roomRequest(const nlohmann::json &body, bool &sessionLost, std::string &error);
    bool ensureRoomLocked(const std::string &name, const Room &room, std::string &error);
    bool ensureRoomOnce(const std::string &name, const Room &room, bool &sessionLost, std::string &error);
    void watch(std::chrono::milliseconds interval);

    JanusRoomsOptions options_;
    std::string basePath_;
    std::unique_ptr<httplib::Client> client_;
    mutable std::mutex mutex_;
    std::uint64_t sessionId_ = 0;
    std::uint64_t handleId_ = 0;
    std::map<std::string, Room> rooms_;
    // The rooms this session made or gave their pin; cleared with a new session.
    std::set<std::string> confirmed_;
    int createdCount_ = 0;

    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool stopping_ = false;
    std::thread watcher_;
};
