/*
 * Keeps lessons, participants, tokens, presence reports and client settings in one SQLite file,
 * through a single connection guarded by mutex_. Statement wraps each prepared statement so it is
 * finalized or reset when it leaves scope. Transaction wraps multi-statement writes so an
 * exception rolls them back. Codes and tokens are stored only as SHA-256 hex: createLesson and
 * issueToken hand the plain text back once, and participantByCode and participantByToken hash
 * their input before the lookup. The request queries are prepared once and kept in kept_, and
 * checkpointInBackground can move WAL checkpointing to a second connection on its own thread.
 */
#include "LessonStore.h"

#include "SecureRandom.h"

#include <chrono>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// How long a statement waits for a lock held by another connection, such as the checkpointer's,
// before it fails with SQLITE_BUSY.
constexpr int busyTimeoutMs = 5000;
// The meeting_id of the first lesson in an empty table; later ones count up from the highest
// existing id.
constexpr std::int64_t firstMeetingId = 100001;
constexpr std::size_t lessonCodeLength = 12;
constexpr std::size_t tokenBytes = 32;
constexpr std::size_t channelKeyBytes = 16;

// Lesson defaults the command line does not set.
constexpr std::int64_t defaultVideoProfile = 55;
constexpr std::int64_t defaultVolume = 100;
constexpr std::int64_t defaultAudioScenario = 0;
constexpr std::int64_t defaultAudioProfile = 0;

// One prepared statement; values are only ever bound, never spliced into the SQL text.
class Statement
{
public:
    // Prepared for this one use.
    Statement(sqlite3 *db, const char *sql) : db_(db), statement_(prepare(db, sql)), owned_(true) {}
    // One prepared earlier and kept for the next use: reset when this goes.
    Statement(sqlite3 *db, sqlite3_stmt *kept) : db_(db), statement_(kept) {}
    // An owned statement is finalized. A kept one is reset and its bindings cleared, so the next
    // user starts at the first row with no values left over from this use.
    ~Statement()
    {
        if (owned_) {
            sqlite3_finalize(statement_);
        } else {
            sqlite3_reset(statement_);
            sqlite3_clear_bindings(statement_);
        }
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Each bind returns *this, so one call chain can bind every parameter and end in run().
    // Indexes are 1-based, like the ?N placeholders.
    Statement &bind(int index, std::int64_t value)
    {
        check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    Statement &bind(int index, double value)
    {
        check(sqlite3_bind_double(statement_, index, value));
        return *this;
    }
    Statement &bind(int index, const std::string &value)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string may be destroyed before the
        // statement steps. The explicit length also keeps embedded NUL bytes.
        check(sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
        return *this;
    }

    // True while a row is available.
    bool step()
    {
        // Any result other than ROW or DONE, including BUSY after the busy timeout, throws
        // StoreError with the connection's message.
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW)
            return true;
        if (result == SQLITE_DONE)
            return false;
        throw StoreError(std::string("statement failed: ") + sqlite3_errmsg(db_));
    }
    void run()
    {
        // Steps until DONE and discards any rows; used for statements whose rows are not needed.
        while (step()) {
        }
    }

    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    double real(int column) const { return sqlite3_column_double(statement_, column); }
    std::string text(int column) const
    {
        // SQL NULL gives a null pointer and becomes an empty string. The byte count is read after
        // the text call, so it measures the text form.
        const auto *bytes = sqlite3_column_text(statement_, column);
        return bytes ? std::string(reinterpret_cast<const char *>(bytes),
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                     : std::string();
    }

    // Throws on a syntax or schema error with SQLite's message rather than returning a null
    // handle.
    static sqlite3_stmt *prepare(sqlite3 *db, const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw StoreError(std::string("cannot prepare statement: ") + sqlite3_errmsg(db));
        return statement;
    }

private:
    // A bind fails for an index out of range or on allocation failure; either case throws rather
    // than running the statement with a value missing.
    void check(int result)
    {
        if (result != SQLITE_OK)
            throw StoreError(std::string("cannot bind value: ") + sqlite3_errmsg(db_));
    }

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *statement_ = nullptr;
    bool owned_ = false;
};

// The statements of the requests, prepared once per store and kept (each text is its own key).
constexpr const char *selectLessonSql =
    "SELECT channel_name, channel_key, signaling_key, start_time, duration, countdown,"
    " forceclose, screen_sharing, recording, rtc_video_profile, play_volume, record_volume,"
    " audio_scenario, audio_profile FROM lessons WHERE meeting_id = ?1";
// At most one row per role, since participants is unique on meeting_id and user_type.
constexpr const char *selectUidsSql = "SELECT user_type, uid FROM participants WHERE meeting_id = ?1";
// Looks a code up by its hash, so the plain code never reaches the database.
constexpr const char *selectByCodeSql = "SELECT meeting_id, user_type, uid FROM participants WHERE code_hash = ?1";
constexpr const char *insertTokenSql =
    "INSERT INTO tokens(token_hash, meeting_id, user_type, uid, issued_at) VALUES (?1, ?2, ?3, ?4, ?5)";
// A token ends when its lesson closes (its end plus "forceclose"), or a grace time after.
constexpr const char *selectByTokenSql =
    "SELECT t.meeting_id, t.user_type, t.uid FROM tokens t JOIN lessons l ON l.meeting_id = t.meeting_id"
    " WHERE t.token_hash = ?1 AND ?2 < l.start_time + l.duration + l.forceclose + ?3";
// received_at is REAL, so sub-second server times are kept.
constexpr const char *insertPresenceSql =
    "INSERT INTO presence(meeting_id, action, target_uid, upload_uid, received_at) VALUES (?1, ?2, ?3, ?4, ?5)";

// A new file is made readable by its owner only: it holds the lessons' keys and the hashes of codes and tokens
// (SQLite gives its journal files the same mode). An existing file keeps the mode its owner chose.
void createPrivateFile(const std::string &path)
{
    // An empty path and ":memory:" name no file of their own, so there is nothing to create.
    if (path.empty() || path == ":memory:")
        return;
    // O_EXCL makes the open fail when the file exists, which leaves an existing file and its mode
    // untouched; that failure is ignored.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file >= 0)
        ::close(file);
}

// Commits at commit(); rolls back when left early (an exception).
class Transaction
{
public:
    // BEGIN IMMEDIATE takes the write lock at the start, so a second writer waits on the busy
    // timeout here rather than failing partway when its read lock cannot be upgraded.
    explicit Transaction(sqlite3 *db) : db_(db) { exec("BEGIN IMMEDIATE"); }
    ~Transaction()
    {
        // Errors from ROLLBACK are ignored, since a destructor must not throw.
        if (!committed_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        exec("COMMIT");
        // committed_ is set only after COMMIT succeeds, so a failed COMMIT still rolls back in the
        // destructor.
        committed_ = true;
    }

private:
    void exec(const char *sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw StoreError(std::string(sql) + " failed: " + sqlite3_errmsg(db_));
    }
    sqlite3 *db_ = nullptr;
    bool committed_ = false;
};

std::optional<Participant> participantFrom(Statement &statement)
{
    // Only the first row is read; code_hash and token_hash are primary keys, so a lookup finds at
    // most one.
    if (!statement.step())
        return std::nullopt;
    Participant participant;
    participant.meetingId = statement.integer(0);
    // user_type holds the Role's integer value, as written by createLesson and issueToken.
    participant.role = static_cast<Role>(statement.integer(1));
    participant.uid = static_cast<std::uint32_t>(statement.integer(2));
    return participant;
}

} // namespace

const char *roleName(Role role)
{
    switch (role) {
    case Role::Student:
        return "student";
    case Role::Teacher:
        return "teacher";
    case Role::Assistant:
        return "assistant";
    }
    // Reached only for a value outside the enumerators, such as a stored integer that names no
    // role.
    return "";
}

std::uint32_t Lesson::uidOf(Role role) const
{
    switch (role) {
    case Role::Student:
        return studentUid;
    case Role::Teacher:
        return teacherUid;
    case Role::Assistant:
        return assistantUid;
    }
    // Gives 0 for a value that names no role.
    return 0;
}

LessonStore::LessonStore(const std::string &path) : path_(path)
{
    // Runs before the open, so a new database file is created with mode 0600 rather than SQLite's
    // default mode.
    createPrivateFile(path);
    // FULLMUTEX makes the connection serialise its own calls; mutex_ additionally keeps each
    // multi-call use of a kept statement on one thread at a time.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite may hand back a handle even when the open fails; it carries the error message and
        // must still be closed. A null handle means allocation failed.
        const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError("cannot open " + path + ": " + reason);
    }
    try {
        sqlite3_busy_timeout(db_, busyTimeoutMs);
        // WAL lets readers go on while a write is in progress, and NORMAL syncs at checkpoints
        // rather than at every commit.
        execute("PRAGMA journal_mode=WAL");
        execute("PRAGMA synchronous=NORMAL");
        execute("PRAGMA foreign_keys=ON");
        createSchema();
    } catch (...) {
        // Any failure after the open closes the handle before rethrowing, so a throwing
        // constructor leaves no connection open.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

LessonStore::~LessonStore()
{
    // The checkpointer is stopped before any statement is finalized or the connection closed.
    if (checkpointer_.joinable()) {
        {
            std::lock_guard lock(checkpointerMutex_);
            // stopping_ is set under checkpointerMutex_, so the thread cannot miss the wake-up
            // between checking the flag and going back to sleep.
            stopping_ = true;
        }
        checkpointerWake_.notify_all();
        checkpointer_.join();
    }
    // Kept statements are finalized before the close, since sqlite3_close refuses to close a
    // connection that still has unfinalized statements.
    for (const auto &[sql, statement] : kept_)
        sqlite3_finalize(statement);
    sqlite3_close(db_);
}

sqlite3_stmt *LessonStore::kept(const char *sql)
{
    // The first use of a statement text prepares and stores it; later uses get the same handle,
    // which Statement resets after each use. Callers hold mutex_, because kept_ and the handles
    // are shared.
    auto found = kept_.find(sql);
    if (found == kept_.end())
        found = kept_.emplace(sql, Statement::prepare(db_, sql)).first;
    return found->second;
}

void LessonStore::execute(const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // Prefers the message that sqlite3_exec wrote; it was allocated by SQLite, so it is
        // released with sqlite3_free.
        const std::string reason = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw StoreError(reason);
    }
}

void LessonStore::createSchema()
{
    // All tables are made in one transaction, and IF NOT EXISTS lets each open run this against an
    // existing file without error.
    Transaction transaction(db_);
    execute("CREATE TABLE IF NOT EXISTS settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    execute("CREATE TABLE IF NOT EXISTS lessons("
            " meeting_id INTEGER PRIMARY KEY, channel_name TEXT NOT NULL, channel_key TEXT NOT NULL,"
            " signaling_key TEXT NOT NULL, start_time INTEGER NOT NULL, duration INTEGER NOT NULL,"
            " countdown INTEGER NOT NULL, forceclose INTEGER NOT NULL, screen_sharing INTEGER NOT NULL,"
            " recording INTEGER NOT NULL, rtc_video_profile INTEGER NOT NULL, play_volume INTEGER NOT NULL,"
            " record_volume INTEGER NOT NULL, audio_scenario INTEGER NOT NULL, audio_profile INTEGER NOT NULL)");
    // UNIQUE(meeting_id, user_type) allows one participant per role in each lesson; code_hash as
    // the key ties each code to a single participant.
    execute("CREATE TABLE IF NOT EXISTS participants("
            " code_hash TEXT PRIMARY KEY, meeting_id INTEGER NOT NULL REFERENCES lessons(meeting_id),"
            " user_type INTEGER NOT NULL, uid INTEGER NOT NULL, UNIQUE(meeting_id, user_type))");
    execute("CREATE TABLE IF NOT EXISTS tokens("
            " token_hash TEXT PRIMARY KEY, meeting_id INTEGER NOT NULL REFERENCES lessons(meeting_id),"
            " user_type INTEGER NOT NULL, uid INTEGER NOT NULL, issued_at REAL NOT NULL)");
    execute("CREATE TABLE IF NOT EXISTS presence("
            " id INTEGER PRIMARY KEY AUTOINCREMENT, meeting_id INTEGER NOT NULL, action TEXT NOT NULL,"
            " target_uid INTEGER NOT NULL, upload_uid INTEGER NOT NULL, received_at REAL NOT NULL)");
    // The App ID is generated per installation rather than built in.
    Statement defaults(db_, "INSERT OR IGNORE INTO settings(key, value) VALUES"
                            " ('rtcAppId', ?1), ('update', '0'), ('newVer', ''), ('updateMsg', ''), ('updateUrl', '')");
    // A fresh random App ID is drawn on every open, but INSERT OR IGNORE keeps one that is already
    // stored, so a file gets it only once.
    defaults.bind(1, SecureRandom::hex(16)).run();
    transaction.commit();
}

CreatedLesson LessonStore::createLesson(const LessonOptions &options, std::int64_t nowSeconds)
{
    CreatedLesson created;
    Lesson &lesson = created.lesson;
    // All random values are made before the lock is taken, so the critical section covers only the
    // database writes.
    lesson.channelKey = SecureRandom::hex(channelKeyBytes);
    lesson.signalingKey = SecureRandom::hex(channelKeyBytes);
    lesson.studentUid = SecureRandom::nonZeroUint32();
    // Each uid is redrawn until it differs from the earlier ones, so uidOf gives each role a
    // distinct uid within the lesson.
    do
        lesson.teacherUid = SecureRandom::nonZeroUint32();
    while (lesson.teacherUid == lesson.studentUid);
    do
        lesson.assistantUid = SecureRandom::nonZeroUint32();
    while (lesson.assistantUid == lesson.studentUid || lesson.assistantUid == lesson.teacherUid);
    // Example: nowSeconds 1000 with startOffsetSeconds 60 gives startTime 1060.
    lesson.startTime = nowSeconds + options.startOffsetSeconds;
    lesson.durationSeconds = options.durationSeconds;
    lesson.countdownSeconds = options.countdownSeconds;
    lesson.forceCloseSeconds = options.forceCloseSeconds;
    lesson.screenSharing = options.screenSharing;
    lesson.recording = options.recording;
    lesson.videoProfile = defaultVideoProfile;
    lesson.playVolume = defaultVolume;
    lesson.recordVolume = defaultVolume;
    lesson.audioScenario = defaultAudioScenario;
    lesson.audioProfile = defaultAudioProfile;
    created.studentCode = SecureRandom::typableCode(lessonCodeLength);
    created.teacherCode = SecureRandom::typableCode(lessonCodeLength);
    created.assistantCode = SecureRandom::typableCode(lessonCodeLength);

    // The lock and the immediate transaction together keep the read of MAX(meeting_id) and the
    // inserts atomic, so two concurrent creations cannot take the same id.
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    {
        // Example: an empty table gives 100001; a highest id of 100007 gives 100008.
        Statement next(db_, "SELECT IFNULL(MAX(meeting_id) + 1, ?1) FROM lessons");
        next.bind(1, firstMeetingId);
        next.step();
        lesson.meetingId = next.integer(0);
    }
    // Derived from the id: meeting 100001 gets "lesson-100001".
    lesson.channelName = "lesson-" + std::to_string(lesson.meetingId);
    Statement insert(db_, "INSERT INTO lessons(meeting_id, channel_name, channel_key, signaling_key, start_time,"
                          " duration, countdown, forceclose, screen_sharing, recording, rtc_video_profile,"
                          " play_volume, record_volume, audio_scenario, audio_profile)"
                          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    insert.bind(1, lesson.meetingId)
        .bind(2, lesson.channelName)
        .bind(3, lesson.channelKey)
        .bind(4, lesson.signalingKey)
        .bind(5, lesson.startTime)
        .bind(6, lesson.durationSeconds)
        .bind(7, lesson.countdownSeconds)
        .bind(8, lesson.forceCloseSeconds)
        .bind(9, std::int64_t{lesson.screenSharing})
        .bind(10, std::int64_t{lesson.recording})
        .bind(11, lesson.videoProfile)
        .bind(12, lesson.playVolume)
        .bind(13, lesson.recordVolume)
        .bind(14, lesson.audioScenario)
        .bind(15, lesson.audioProfile)
        .run();
    // codes[i] is paired with allRoles[i], so both must list the roles in the same order. Only the
    // SHA-256 hex of each code is inserted.
    const std::array<const std::string *, 3> codes{&created.studentCode, &created.teacherCode, &created.assistantCode};
    for (std::size_t i = 0; i < allRoles.size(); ++i) {
        Statement participant(db_, "INSERT INTO participants(code_hash, meeting_id, user_type, uid)"
                                   " VALUES (?1, ?2, ?3, ?4)");
        participant.bind(1, SecureRandom::sha256Hex(*codes[i]))
            .bind(2, lesson.meetingId)
            .bind(3, std::int64_t{static_cast<int>(allRoles[i])})
            .bind(4, std::int64_t{lesson.uidOf(allRoles[i])})
            .run();
    }
    // The plain codes leave only in the returned CreatedLesson; the store keeps no way to recover
    // them.
    transaction.commit();
    return created;
}

std::optional<Lesson> LessonStore::lesson(std::int64_t meetingId)
{
    std::lock_guard lock(mutex_);
    // Both selects run on kept statements under one hold of mutex_, so the lesson row and its uids
    // are read together.
    Statement select(db_, kept(selectLessonSql));
    select.bind(1, meetingId);
    if (!select.step())
        return std::nullopt;
    Lesson lesson;
    lesson.meetingId = meetingId;
    lesson.channelName = select.text(0);
    lesson.channelKey = select.text(1);
    lesson.signalingKey = select.text(2);
    lesson.startTime = select.integer(3);
    lesson.durationSeconds = select.integer(4);
    lesson.countdownSeconds = select.integer(5);
    lesson.forceCloseSeconds = select.integer(6);
    lesson.screenSharing = select.integer(7) != 0;
    lesson.recording = select.integer(8) != 0;
    lesson.videoProfile = select.integer(9);
    lesson.playVolume = select.integer(10);
    lesson.recordVolume = select.integer(11);
    lesson.audioScenario = select.integer(12);
    lesson.audioProfile = select.integer(13);

    Statement uids(db_, kept(selectUidsSql));
    uids.bind(1, meetingId);
    while (uids.step()) {
        const auto uid = static_cast<std::uint32_t>(uids.integer(1));
        // A user_type that names no role matches no case, and its row is skipped.
        switch (static_cast<Role>(uids.integer(0))) {
        case Role::Student:
            lesson.studentUid = uid;
            break;
        case Role::Teacher:
            lesson.teacherUid = uid;
            break;
        case Role::Assistant:
            lesson.assistantUid = uid;
            break;
        }
    }
    return lesson;
}

std::optional<Participant> LessonStore::participantByCode(const std::string &code)
{
    // The hash is computed before locking, so hashing does not hold up other store calls.
    const std::string hash = SecureRandom::sha256Hex(code);
    std::lock_guard lock(mutex_);
    Statement select(db_, kept(selectByCodeSql));
    select.bind(1, hash);
    return participantFrom(select);
}

std::string LessonStore::issueToken(const Participant &participant, double nowSeconds)
{
    // Only the hash is inserted; the returned value is the only copy of the plain token.
    const std::string token = SecureRandom::hex(tokenBytes);
    const std::string hash = SecureRandom::sha256Hex(token);
    std::lock_guard lock(mutex_);
    Statement insert(db_, kept(insertTokenSql));
    insert.bind(1, hash)
        .bind(2, participant.meetingId)
        .bind(3, std::int64_t{static_cast<int>(participant.role)})
        .bind(4, std::int64_t{participant.uid})
        .bind(5, nowSeconds)
        .run();
    return token;
}

std::optional<Participant> LessonStore::participantByToken(const std::string &token, double nowSeconds,
                                                           std::int64_t graceSeconds)
{
    const std::string hash = SecureRandom::sha256Hex(token);
    std::lock_guard lock(mutex_);
    Statement select(db_, kept(selectByTokenSql));
    // Expiry is decided in SQL. Example: start 1000, duration 3600, forceclose 300 and grace 600
    // accept any nowSeconds below 5500 and refuse 5500 itself.
    select.bind(1, hash).bind(2, nowSeconds).bind(3, graceSeconds);
    return participantFrom(select);
}

void LessonStore::addPresence(const PresenceReport &report)
{
    std::lock_guard lock(mutex_);
    Statement insert(db_, kept(insertPresenceSql));
    insert.bind(1, report.meetingId)
        .bind(2, report.action)
        .bind(3, std::int64_t{report.targetUid})
        .bind(4, std::int64_t{report.uploadUid})
        .bind(5, report.receivedAt)
        .run();
}

std::vector<PresenceReport> LessonStore::presenceReports()
{
    std::lock_guard lock(mutex_);
    // Prepared on each call rather than kept; ordering by the AUTOINCREMENT id returns reports in
    // the order they were inserted.
    Statement select(db_, "SELECT id, meeting_id, action, target_uid, upload_uid, received_at FROM presence"
                          " ORDER BY id");
    std::vector<PresenceReport> reports;
    while (select.step()) {
        PresenceReport report;
        report.id = select.integer(0);
        report.meetingId = select.integer(1);
        report.action = select.text(2);
        report.targetUid = static_cast<std::uint32_t>(select.integer(3));
        report.uploadUid = static_cast<std::uint32_t>(select.integer(4));
        report.receivedAt = select.real(5);
        reports.push_back(std::move(report));
    }
    return reports;
}

void LessonStore::checkpointInBackground()
{
    // A second call while the thread exists does nothing.
    if (checkpointer_.joinable())
        return;
    sqlite3 *own = nullptr;
    // A separate connection lets checkpoints run without taking mutex_.
    if (sqlite3_open_v2(path_.c_str(), &own, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(own);
        return; // the requests keep checkpointing as before
    }
    sqlite3_busy_timeout(own, busyTimeoutMs);
    {
        std::lock_guard lock(mutex_);
        // Turns off automatic checkpoints on the request connection only; from here on the thread
        // does them.
        execute("PRAGMA wal_autocheckpoint=0");
    }
    checkpointer_ = std::thread([this, own] {
        std::unique_lock lock(checkpointerMutex_);
        // Waits up to one second per round. The predicate returns true once stopping_ is set,
        // which ends the loop; a timeout returns false and runs one checkpoint.
        while (!checkpointerWake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
            // The mutex is released during the checkpoint, so the destructor can set stopping_
            // without waiting for the checkpoint to finish.
            lock.unlock();
            // Passive: copies what no reader still needs, never waits for or blocks a writer.
            sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
        }
        // The connection is closed on this thread, the only one that used it.
        sqlite3_close(own);
    });
}

ClientConfiguration LessonStore::clientConfiguration()
{
    std::lock_guard lock(mutex_);
    // Reads every stored row. Unknown keys are ignored, and a setting missing from the table keeps
    // ClientConfiguration's default.
    Statement select(db_, "SELECT key, value FROM settings");
    ClientConfiguration configuration;
    while (select.step()) {
        const std::string key = select.text(0);
        const std::string value = select.text(1);
        // update is parsed with strtoll, so text that is not a number gives 0.
        if (key == "rtcAppId")
            configuration.rtcAppId = value;
        else if (key == "update")
            configuration.update = std::strtoll(value.c_str(), nullptr, 10);
        else if (key == "newVer")
            configuration.newVersion = value;
        else if (key == "updateMsg")
            configuration.updateMessage = value;
        else if (key == "updateUrl")
            configuration.updateUrl = value;
    }
    return configuration;
}
