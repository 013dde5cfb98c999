#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The server's data in one SQLite file, created on first use: lessons with one code and one uid per role,
// issued tokens, presence reports and the server's own settings. Lesson codes and tokens are kept only as
// SHA-256 hashes. One connection serialised by a mutex serves all request threads; WAL mode and a busy
// timeout let the command-line tools use the same file while the server runs.
// Thread-safe: every public member may be called from any thread.

class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// User types of the platform: 0 student, 1 teacher, 3 assistant.
enum class Role : int
{
    Student = 0,
    Teacher = 1,
    Assistant = 3
};
inline constexpr std::array<Role, 3> allRoles{Role::Student, Role::Teacher, Role::Assistant};
const char *roleName(Role role);

struct LessonOptions
{
    std::int64_t startOffsetSeconds = 0;
    std::int64_t durationSeconds = 2700;
    std::int64_t countdownSeconds = 300;
    std::int64_t forceCloseSeconds = 600;
    bool screenSharing = true;
    bool recording = true;
};

struct Lesson
{
    std::int64_t meetingId = 0;
    std::string channelName;
    std::string channelKey;
    std::string signalingKey;
    std::uint32_t studentUid = 0;
    std::uint32_t teacherUid = 0;
    std::uint32_t assistantUid = 0;
    std::int64_t startTime = 0;
    std::int64_t durationSeconds = 0;
    std::int64_t countdownSeconds = 0;
    std::int64_t forceCloseSeconds = 0;
    bool screenSharing = false;
    bool recording = false;
    std::int64_t videoProfile = 0;
    std::int64_t playVolume = 0;
    std::int64_t recordVolume = 0;
    std::int64_t audioScenario = 0;
    std::int64_t audioProfile = 0;

    std::uint32_t uidOf(Role role) const;
    // Sign-in and meeting data end here: the lesson's end plus its force-close time.
    std::int64_t closesAt() const { return startTime + durationSeconds + forceCloseSeconds; }
};

struct CreatedLesson
{
    Lesson lesson;
    std::string studentCode;
    std::string teacherCode;
    std::string assistantCode;
};

// A signed-in user of one lesson, found by a lesson code or a token.
struct Participant
{
    std::int64_t meetingId = 0;
    Role role = Role::Student;
    std::uint32_t uid = 0;
};

struct PresenceReport
{
    std::int64_t id = 0;
    std::int64_t meetingId = 0;
    std::string action;
    std::uint32_t targetUid = 0;
    std::uint32_t uploadUid = 0;
    double receivedAt = 0; // seconds since 1970
};

// The client configuration the server hands out.
struct ClientConfiguration
{
    std::string rtcAppId;
    std::int64_t update = 0; // 0 none, 1 optional, 2 forced
    std::string newVersion;
    std::string updateMessage;
    std::string updateUrl;
};

class LessonStore
{
public:
    // Opens or creates the file; throws StoreError.
    explicit LessonStore(const std::string &path);
    ~LessonStore();
    LessonStore(const LessonStore &) = delete;
    LessonStore &operator=(const LessonStore &) = delete;

    CreatedLesson createLesson(const LessonOptions &options, std::int64_t nowSeconds);
    std::optional<Lesson> lesson(std::int64_t meetingId);

    std::optional<Participant> participantByCode(const std::string &code);
    // A new token bound to this participant; only its hash is stored.
    std::string issueToken(const Participant &participant, double nowSeconds);
    // Only while the token's lesson is open (Lesson::closesAt()) and `graceSeconds` after.
    std::optional<Participant> participantByToken(const std::string &token, double nowSeconds,
                                                  std::int64_t graceSeconds = 0);

    // Committed before it returns, so a report that was answered is never lost.
    void addPresence(const PresenceReport &report);
    std::vector<PresenceReport> presenceReports();

    // The stored configuration; the App ID is generated when the file is created.
    ClientConfiguration clientConfiguration();

    // For a long-running server: the write-ahead log is copied into the file by a thread and connection of
    // its own, about once a second, instead of by whichever request commits past the log's size, with the lock
    // held across the disk flush that copying ends with.
    void checkpointInBackground();

private:
    void execute(const char *sql);
    void createSchema();
    // The statement of this SQL text, prepared on first use and kept; called with the mutex held.
    sqlite3_stmt *kept(const char *sql);

    std::mutex mutex_;
    sqlite3 *db_ = nullptr;
    std::string path_;
    std::thread checkpointer_;
    std::mutex checkpointerMutex_;
    std::condition_variable checkpointerWake_;
    bool stopping_ = false;
    std::unordered_map<const char *, sqlite3_stmt *> kept_;
};
