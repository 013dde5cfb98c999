#pragma once

// Owner: the GUI thread.

#include <QString>
#include <memory>
#include <optional>

struct VNLoginDataModel;

// The signed-in user of the account service. Every getter gives nothing for a value never saved, and the empty
// text for a saved "<null>" or empty text. The session token is a secret: it is kept in this process's memory
// only, never in the settings file; the other values are stored in the user defaults.
class VNAccount
{
public:
    VNAccount() = delete;

    static std::optional<QString> getLatestLoginAccount();
    static void saveLatestLoginAccount(const QString &value);
    static std::optional<QString> getToken();
    static void saveToken(const QString &value);
    static std::optional<QString> getUserName();
    static void saveUserName(const QString &value);
    static std::optional<QString> getUserIdentity();
    static void saveUserIdentity(const QString &value);
    static std::optional<QString> getUserHeadUrl();
    static void saveUserHeadUrl(const QString &value);
    static std::optional<QString> getUserID();
    static void saveUserID(const QString &value);
    static std::optional<QString> getUserJoinClassTime();
    static void saveUserJoinClassTime(const QString &value);

    // Saves the token, name, avatar, user type and user ID of a sign-in reply; a null model saves nothing.
    static void saveAccountInfo(const std::shared_ptr<VNLoginDataModel> &account);
    static std::shared_ptr<VNLoginDataModel> getAccountInfo();
    // Empties the token, user ID, name, avatar, user type and class-join time; the latest login account stays.
    static void removeUserAllInfo();
};
