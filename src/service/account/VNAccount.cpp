/*
 * Stores the signed-in account's fields in VNUserDefaults under fixed keys, except the token,
 * which is held only in process memory. Each getter returns std::nullopt when nothing is stored.
 * saveAccountInfo and getAccountInfo move a whole VNLoginDataModel through the single-field
 * accessors.
 */
#include "VNAccount.h"

#include "VNReplyModels.h"
#include "VNUserDefaults.h"

namespace {

std::optional<QVariant> &tokenInMemory()
{
    static std::optional<QVariant> token;
    return token;
}

std::optional<QString> textOf(const QVariant &value)
{
    // An invalid QVariant means the key holds nothing, which is kept apart from a stored empty
    // text.
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> read(const char *key)
{
    return textOf(VNUserDefaults::getValueWithKey(QString::fromLatin1(key)));
}

void write(const char *key, const QString &value)
{
    // A null text stores an invalid QVariant, which reads back as std::nullopt; an empty but
    // non-null text is stored as a value.
    VNUserDefaults::setValue(value.isNull() ? QVariant() : QVariant(value), QString::fromLatin1(key));
}

} // namespace

std::optional<QString> VNAccount::getLatestLoginAccount()
{
    return read("login_account");
}

void VNAccount::saveLatestLoginAccount(const QString &value)
{
    write("login_account", value);
}

std::optional<QString> VNAccount::getToken()
{
    const std::optional<QVariant> &token = tokenInMemory();
    // With no token held the result is std::nullopt; otherwise the held value passes through
    // VNUserDefaults::readBack before conversion.
    return token ? textOf(VNUserDefaults::readBack(*token)) : std::nullopt;
}

void VNAccount::saveToken(const QString &value)
{
    // Only a null text forgets the token; any other text, empty included, is held.
    if (value.isNull())
        tokenInMemory().reset();
    else
        tokenInMemory() = QVariant(value);
}

std::optional<QString> VNAccount::getUserName()
{
    return read("name");
}

void VNAccount::saveUserName(const QString &value)
{
    write("name", value);
}

std::optional<QString> VNAccount::getUserIdentity()
{
    return read("user_type");
}

void VNAccount::saveUserIdentity(const QString &value)
{
    write("user_type", value);
}

std::optional<QString> VNAccount::getUserHeadUrl()
{
    return read("avatar");
}

void VNAccount::saveUserHeadUrl(const QString &value)
{
    write("avatar", value);
}

std::optional<QString> VNAccount::getUserID()
{
    return read("uid");
}

void VNAccount::saveUserID(const QString &value)
{
    write("uid", value);
}

std::optional<QString> VNAccount::getUserJoinClassTime()
{
    return read("ctime");
}

void VNAccount::saveUserJoinClassTime(const QString &value)
{
    write("ctime", value);
}

void VNAccount::saveAccountInfo(const std::shared_ptr<VNLoginDataModel> &account)
{
    // A null model saves nothing and leaves every stored value as it was.
    if (!account)
        return;
    saveToken(account->token);
    saveUserName(account->name);
    saveUserHeadUrl(account->avatar);
    saveUserIdentity(account->user_type);
    // The join-class time is not in the model and keeps its stored value.
    saveUserID(account->user_id);
}

std::shared_ptr<VNLoginDataModel> VNAccount::getAccountInfo()
{
    // A missing value becomes a null QString, while a stored empty text stays empty.
    auto account = std::make_shared<VNLoginDataModel>();
    account->token = getToken().value_or(QString());
    account->name = getUserName().value_or(QString());
    account->avatar = getUserHeadUrl().value_or(QString());
    account->user_id = getUserID().value_or(QString());
    account->user_type = getUserIdentity().value_or(QString());
    return account;
}

void VNAccount::removeUserAllInfo()
{
    // An empty, non-null text is stored rather than cleared, so afterwards the getters return an
    // empty text, not std::nullopt. The login account is left as it was.
    const QString empty = QStringLiteral("");
    saveToken(empty);
    saveUserID(empty);
    saveUserName(empty);
    saveUserHeadUrl(empty);
    saveUserIdentity(empty);
    saveUserJoinClassTime(empty);
}
