#pragma once

#include "LessonStore.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

// The platform's user accounts, in the same SQLite file as the lessons but over a connection of its own:
// accounts with a password, the lessons each account may enter, and the session tokens issued at sign-in.
// Passwords are kept only as salted PBKDF2-HMAC-SHA256 hashes (a random salt per account), tokens only as
// SHA-256 hashes. A session token lasts `tokenLifetimeSeconds` from its issue; the rows of ended ones are
// removed as new ones are issued. Thread-safe: every public member may be called from any thread.

struct AccountUser
{
    std::int64_t id = 0;
    std::string account;
    std::string name;
    Role role = Role::Student;
    std::string avatar;
};

class AccountStore
{
public:
    // Opens or creates the file and the account tables; throws StoreError.
    explicit AccountStore(const std::string &path, double tokenLifetimeSeconds = DefaultTokenLifetimeSeconds);
    ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    // A new account; throws StoreError when the account name is taken or empty, or the password is empty.
    AccountUser createAccount(const std::string &account, const std::string &password, const std::string &name,
                              Role role, const std::string &avatar = {});
    // Lets the account enter the lesson.
    void enrol(std::int64_t accountId, std::int64_t meetingId);
    bool isEnrolled(std::int64_t accountId, std::int64_t meetingId);

    // The account when the password is its own; nothing otherwise (unknown accounts take as long).
    std::optional<AccountUser> signIn(const std::string &account, const std::string &password);
    // A new session token for the account; only its hash is stored.
    std::string issueToken(std::int64_t accountId, double nowSeconds);
    // The account of a token issued less than the token lifetime ago.
    std::optional<AccountUser> userByToken(const std::string &token, double nowSeconds);
    // Ends the session; false when the token was not a live one.
    bool revokeToken(const std::string &token);

    // Rows of session tokens kept, ended ones included until the next issue; tests read it.
    std::int64_t tokenRowCount();

    static constexpr int PasswordIterations = 210000;
    static constexpr double DefaultTokenLifetimeSeconds = 30 * 24 * 3600;

private:
    const double tokenLifetimeSeconds_;
    std::mutex mutex_;
    sqlite3 *db_ = nullptr;
};
