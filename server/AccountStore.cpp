/*
 * Keeps accounts, enrolments and session tokens in SQLite over one connection, with every
 * statement run by runSql under mutex_ and its values bound as parameters. PBKDF2 hashing runs
 * outside the lock in createAccount and signIn, so a slow hash holds up no other caller. Tokens
 * are plain text only to and from callers: issueToken, userByToken and revokeToken store or look
 * up their SHA-256. issueToken purges with the same cutoff userByToken applies, so an expired
 * token is refused whether or not its row is gone yet.
 */
#include "AccountStore.h"

#include "SecureRandom.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <variant>
#include <vector>

namespace {

// SQLite waits up to 5 seconds on a locked database before a statement fails as busy.
constexpr int busyTimeoutMs = 5000;
// 16 random bytes make a 32-character hex salt; that text, not the decoded bytes, is what PBKDF2
// receives.
constexpr std::size_t saltBytes = 16;
constexpr std::size_t hashBytes = 32;
constexpr std::size_t tokenBytes = 32;

using Value = std::variant<std::int64_t, double, std::string>;

// One prepared statement run to its end: the values are bound, never spliced into the SQL text; each result row
// goes to the callback. Gives the number of rows changed.
int runSql(sqlite3 *db, const char *sql, std::initializer_list<Value> values,
           const std::function<void(sqlite3_stmt *)> &row = {})
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw StoreError(std::string("cannot prepare statement: ") + sqlite3_errmsg(db));
    // The statement is finalized on every exit, each throw below included.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> owner(statement, sqlite3_finalize);
    int index = 0;
    for (const Value &value : values) {
        // SQLite parameters count from 1, matching ?1, ?2 in the order of the list.
        ++index;
        int bound = SQLITE_OK;
        if (const auto *integer = std::get_if<std::int64_t>(&value))
            bound = sqlite3_bind_int64(statement, index, *integer);
        else if (const auto *real = std::get_if<double>(&value))
            bound = sqlite3_bind_double(statement, index, *real);
        else if (const auto *text = std::get_if<std::string>(&value))
            bound = sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        if (bound != SQLITE_OK)
            throw StoreError(std::string("cannot bind value: ") + sqlite3_errmsg(db));
    }
    for (;;) {
        const int result = sqlite3_step(statement);
        // sqlite3_changes counts rows of the latest INSERT, UPDATE or DELETE on the connection, so
        // the result only means something for writes; revokeToken is the caller that reads it.
        if (result == SQLITE_DONE)
            return sqlite3_changes(db);
        if (result != SQLITE_ROW)
            throw StoreError(std::string("statement failed: ") + sqlite3_errmsg(db));
        // Each row is handed over before the next step, which invalidates its column values.
        if (row)
            row(statement);
    }
}

std::string columnText(sqlite3_stmt *statement, int column)
{
    // A NULL column gives an empty string; the byte count is read after the text so the length
    // matches it.
    const auto *bytes = sqlite3_column_text(statement, column);
    return bytes ? std::string(reinterpret_cast<const char *>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                 : std::string();
}

// Expects columns 0 to 4 as id, account, name, user_type, avatar, the order of the SELECTs in
// signIn and userByToken.
AccountUser userFrom(sqlite3_stmt *statement)
{
    AccountUser user;
    user.id = sqlite3_column_int64(statement, 0);
    user.account = columnText(statement, 1);
    user.name = columnText(statement, 2);
    user.role = static_cast<Role>(sqlite3_column_int64(statement, 3));
    user.avatar = columnText(statement, 4);
    return user;
}

std::string toHex(const unsigned char *bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5".
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

// PBKDF2-HMAC-SHA256 of the password with the salt (hexadecimal text), as hexadecimal text.
std::string passwordHash(const std::string &password, const std::string &salt, int iterations)
{
    unsigned char hash[hashBytes];
    // A 32-byte digest gives 64 hex characters; a failing call throws instead of returning a
    // partial hash.
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(sizeof hash), hash) != 1)
        throw StoreError("cannot hash the password");
    return toHex(hash, sizeof hash);
}

bool sameHash(const std::string &given, const std::string &expected)
{
    // CRYPTO_memcmp takes the same time wherever the texts differ, so timing does not reveal how
    // much matched; a length mismatch returns at once.
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

} // namespace

AccountStore::AccountStore(const std::string &path, double tokenLifetimeSeconds)
    : tokenLifetimeSeconds_(tokenLifetimeSeconds)
{
    // On a failed open db_ may still hold a handle carrying the error text, and closing a null
    // handle does nothing.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw StoreError("cannot open " + path + ": " + reason);
    }
    try {
        sqlite3_busy_timeout(db_, busyTimeoutMs);
        runSql(db_, "PRAGMA journal_mode=WAL", {});
        runSql(db_,
               "CREATE TABLE IF NOT EXISTS accounts("
               " id INTEGER PRIMARY KEY, account TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
               " user_type INTEGER NOT NULL, avatar TEXT NOT NULL, salt TEXT NOT NULL,"
               " password_hash TEXT NOT NULL, iterations INTEGER NOT NULL)",
               {});
        // The composite key makes each account and meeting pair unique, which lets enrol ignore
        // repeats.
        runSql(db_,
               "CREATE TABLE IF NOT EXISTS account_lessons("
               " account_id INTEGER NOT NULL, meeting_id INTEGER NOT NULL,"
               " PRIMARY KEY(account_id, meeting_id))",
               {});
        runSql(db_,
               "CREATE TABLE IF NOT EXISTS account_tokens("
               " token_hash TEXT PRIMARY KEY, account_id INTEGER NOT NULL, issued_at REAL NOT NULL)",
               {});
        // Ended tokens are found by their issue time.
        runSql(db_, "CREATE INDEX IF NOT EXISTS account_tokens_issued ON account_tokens(issued_at)", {});
    } catch (...) {
        // A constructor that throws never runs the destructor, so the handle is closed here before
        // rethrowing.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

AccountStore::~AccountStore()
{
    sqlite3_close(db_);
}

AccountUser AccountStore::createAccount(const std::string &account, const std::string &password,
                                        const std::string &name, Role role, const std::string &avatar)
{
    if (account.empty() || password.empty())
        throw StoreError("an account needs a name and a password");
    // Hashed before the lock is taken, so 210000 iterations hold up no other caller.
    const std::string salt = SecureRandom::hex(saltBytes);
    const std::string hash = passwordHash(password, salt, PasswordIterations);
    const std::lock_guard lock(mutex_);
    try {
        runSql(db_,
               "INSERT INTO accounts(account, name, user_type, avatar, salt, password_hash, iterations)"
               " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
               {account, name, std::int64_t(static_cast<int>(role)), avatar, salt, hash,
                std::int64_t(PasswordIterations)});
    } catch (const StoreError &) {
        // Every insert failure, a clash with the UNIQUE account included, is reported with this
        // one message.
        throw StoreError("the account " + account + " cannot be created (is it taken?)");
    }
    // Read while the lock is still held, so no other insert on this connection can replace the row
    // id.
    return AccountUser{sqlite3_last_insert_rowid(db_), account, name, role, avatar};
}

void AccountStore::enrol(std::int64_t accountId, std::int64_t meetingId)
{
    const std::lock_guard lock(mutex_);
    // A pair already present is ignored, so enrolling twice changes nothing.
    runSql(db_, "INSERT OR IGNORE INTO account_lessons(account_id, meeting_id) VALUES(?1, ?2)", {accountId, meetingId});
}

bool AccountStore::isEnrolled(std::int64_t accountId, std::int64_t meetingId)
{
    const std::lock_guard lock(mutex_);
    bool found = false;
    runSql(db_, "SELECT 1 FROM account_lessons WHERE account_id = ?1 AND meeting_id = ?2", {accountId, meetingId},
           [&found](sqlite3_stmt *) { found = true; });
    return found;
}

std::optional<AccountUser> AccountStore::signIn(const std::string &account, const std::string &password)
{
    std::optional<AccountUser> user;
    std::string salt;
    std::string expected;
    // Defaults to the current count, so an unknown account is hashed with the same work as a new
    // one.
    std::int64_t iterations = PasswordIterations;
    {
        const std::lock_guard lock(mutex_);
        // Only the lookup holds the lock; the hash below runs without it.
        runSql(db_,
               "SELECT id, account, name, user_type, avatar, salt, password_hash, iterations FROM accounts"
               " WHERE account = ?1",
               {account}, [&](sqlite3_stmt *statement) {
                   user = userFrom(statement);
                   salt = columnText(statement, 5);
                   expected = columnText(statement, 6);
                   // Each row's own count is used, so rows created with a different count still
                   // verify.
                   iterations = sqlite3_column_int64(statement, 7);
               });
    }
    // An unknown account is hashed too, so the time taken does not tell which accounts exist.
    if (!user)
        salt = std::string(saltBytes * 2, '0');
    const std::string given = passwordHash(password, salt, static_cast<int>(iterations));
    // An unknown account computes the hash and is then refused, since nothing is expected for it.
    if (!user || !sameHash(given, expected))
        return std::nullopt;
    return user;
}

std::string AccountStore::issueToken(std::int64_t accountId, double nowSeconds)
{
    // Returned in plain text; the table holds only its SHA-256.
    const std::string token = SecureRandom::hex(tokenBytes);
    // With the default 2592000 seconds and now at 3000000, rows issued at or before 408000 are
    // deleted, exactly those userByToken already refuses.
    const std::lock_guard lock(mutex_);
    // Every sign-in adds a row: the ended ones go at the same time, so the table holds only live sessions.
    runSql(db_, "DELETE FROM account_tokens WHERE issued_at <= ?1", {nowSeconds - tokenLifetimeSeconds_});
    runSql(db_, "INSERT INTO account_tokens(token_hash, account_id, issued_at) VALUES(?1, ?2, ?3)",
           {SecureRandom::sha256Hex(token), accountId, nowSeconds});
    return token;
}

std::optional<AccountUser> AccountStore::userByToken(const std::string &token, double nowSeconds)
{
    const std::lock_guard lock(mutex_);
    std::optional<AccountUser> user;
    // The join also yields nothing for a token whose account row is absent.
    runSql(db_,
           "SELECT a.id, a.account, a.name, a.user_type, a.avatar FROM account_tokens t"
           " JOIN accounts a ON a.id = t.account_id WHERE t.token_hash = ?1 AND t.issued_at > ?2",
           {SecureRandom::sha256Hex(token), nowSeconds - tokenLifetimeSeconds_},
           [&user](sqlite3_stmt *statement) { user = userFrom(statement); });
    return user;
}

std::int64_t AccountStore::tokenRowCount()
{
    const std::lock_guard lock(mutex_);
    std::int64_t count = 0;
    runSql(db_, "SELECT COUNT(*) FROM account_tokens", {},
           [&count](sqlite3_stmt *statement) { count = sqlite3_column_int64(statement, 0); });
    return count;
}

bool AccountStore::revokeToken(const std::string &token)
{
    const std::lock_guard lock(mutex_);
    // True when a row was deleted, which includes one past its lifetime not yet purged; an unknown
    // token gives false.
    return runSql(db_, "DELETE FROM account_tokens WHERE token_hash = ?1", {SecureRandom::sha256Hex(token)}) > 0;
}
