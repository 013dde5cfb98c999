/*
 * Reads and writes the three classroom settings as texts through LocalData. Each getter uses its
 * default only when the key is missing, so a stored empty text is still returned or parsed.
 */
#include "AppData.h"

#include "Configuration.h"
#include "LocalizedStrings.h"
#include "ReplyValue.h"

namespace {
const QString RtcAppIdKey = QStringLiteral("rtcAppId");
const QString RtcVideoProfileKey = QStringLiteral("rtcVideoProfile");
const QString MirrorModeKey = QStringLiteral("mirrorMode");
} // namespace

AppData *AppData::defaultAppData()
{
    // A function-local static is created once, on the first call, and C++ makes that thread-safe.
    // It is never deleted.
    static AppData *const instance = new AppData;
    return instance;
}

void AppData::setRtcAppId(const QString &appId)
{
    // A null QString becomes an invalid QVariant, which LocalData treats as removing the key. The
    // next read then falls back to the built-in id.
    setObject(appId.isNull() ? QVariant() : QVariant(appId), RtcAppIdKey);
}

QString AppData::getRtcAppId() const
{
    const QVariant stored = getObjectByKey(RtcAppIdKey);
    return stored.isValid() ? stored.toString() : Configuration::builtInRtcAppId();
}

void AppData::setRtcVideoProfile(qint64 profile)
{
    setObject(QString::number(profile), RtcVideoProfileKey);
}

qint64 AppData::getRtcVideoProfile() const
{
    const QVariant stored = getObjectByKey(RtcVideoProfileKey);
    // A stored text with no leading digits reads as 0, not 55: the default applies only to a
    // missing key.
    return leadingInteger(stored.isValid() ? stored.toString() : QStringLiteral("55"));
}

void AppData::setMirrorMode(bool on)
{
    setObject(on ? QStringLiteral("1") : QStringLiteral("0"), MirrorModeKey);
}

bool AppData::getMirrorMode() const
{
    const QVariant stored = getObjectByKey(MirrorModeKey);
    return ReplyValues::toBool(QJsonValue(stored.isValid() ? stored.toString() : QStringLiteral("NO")));
}
