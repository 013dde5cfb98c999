/*
 * Keeps the client configuration in the user defaults under fixed keys and mirrors it in the
 * single instance's properties. The getters read storage and fall back to defaults, while the
 * savers write storage only. initConfigInformation() copies the getters into the properties, and
 * saveConfigInfo() runs all the savers and then that copy, so the properties follow storage only
 * at construction and after a configuration reply.
 */
#include "VNConfigManager.h"

#include "Configuration.h"
#include "VNReplyModels.h"
#include "VNUserDefaults.h"

namespace {

const QString ApiHostKey = QStringLiteral("VNConfig_Api_Host");
const QString LogHostKey = QStringLiteral("VNConfig_Log_Host");
const QString RtcAppIdKey = QStringLiteral("VNConfig_RtcAppId");
const QString RtcVideoProfileKey = QStringLiteral("VNConfig_RtcVideoProfile");
const QString UploadMaxSizeKey = QStringLiteral("VNConfig_UploadMaxSize");

// As a fallback this number is returned as text, "2097152".
constexpr int DefaultUploadMaxSize = 2 * 1024 * 1024;

QString storedOr(const QString &key, const QString &fallback)
{
    const QVariant value = VNUserDefaults::getValueWithKey(key);
    // A missing, invalid or null value falls back to the default, and so does an empty text below,
    // so a stored "" never reaches a caller.
    if (!value.isValid() || value.isNull())
        return fallback;
    const QString text = value.toString();
    return text.isEmpty() ? fallback : text;
}

void store(const QString &key, const QString &value)
{
    // A null text becomes an invalid QVariant. An empty but non-null text is stored as empty and
    // later read back as the default.
    VNUserDefaults::setValue(value.isNull() ? QVariant() : QVariant(value), key);
}

} // namespace

VNConfigManager::VNConfigManager()
{
    initConfigInformation();
}

VNConfigManager *VNConfigManager::shareInstance()
{
    // Created on the first call and never deleted. The function-local static is initialised once,
    // even when the first calls come from several threads.
    static VNConfigManager *const instance = new VNConfigManager;
    return instance;
}

QString VNConfigManager::defaultApiHost()
{
    return Configuration::apiBaseUrl().toString();
}

// Both hosts default to the same API base URL.
QString VNConfigManager::defaultLogHost()
{
    return Configuration::apiBaseUrl().toString();
}

QString VNConfigManager::builtInRtcAppId()
{
    return Configuration::value(Configuration::Key::AccountRtcAppId);
}

QString VNConfigManager::getApiHost()
{
    return storedOr(ApiHostKey, defaultApiHost());
}

QString VNConfigManager::getLogHost()
{
    return storedOr(LogHostKey, defaultLogHost());
}

QString VNConfigManager::getRtcAppID()
{
    return storedOr(RtcAppIdKey, builtInRtcAppId());
}

QString VNConfigManager::getRtcVideoProfile()
{
    return storedOr(RtcVideoProfileKey, QStringLiteral("55"));
}

QString VNConfigManager::getUploadMaxSize()
{
    return storedOr(UploadMaxSizeKey, QString::number(DefaultUploadMaxSize));
}

void VNConfigManager::saveApiHost(const QString &value)
{
    store(ApiHostKey, value);
}

void VNConfigManager::saveLogHost(const QString &value)
{
    store(LogHostKey, value);
}

void VNConfigManager::saveRtcAppID(const QString &value)
{
    store(RtcAppIdKey, value);
}

void VNConfigManager::saveRtcVideoProfile(const QString &value)
{
    store(RtcVideoProfileKey, value);
}

void VNConfigManager::saveUploadMaxSize(const QString &value)
{
    store(UploadMaxSizeKey, value);
}

void VNConfigManager::initConfigInformation()
{
    // Reads storage, so each property gets the stored value or its default, never an empty text.
    m_apiHost = getApiHost();
    m_logHost = getLogHost();
    m_rtcAppId = getRtcAppID();
    m_uploadMaxSize = getUploadMaxSize();
    m_rtcVideoProfile = getRtcVideoProfile();
}

void VNConfigManager::saveConfigInfo(const std::shared_ptr<VNSetConfigData> &config)
{
    if (!config)
        return;
    // All five keys are written before initConfigInformation() runs, so the properties never mix
    // old and new values. For example, a reply with an empty apiHost stores "", and apiHost() then
    // returns defaultApiHost().
    saveApiHost(config->apiHost);
    saveLogHost(config->logHost);
    saveRtcAppID(config->rtcAppId);
    saveUploadMaxSize(config->uploadMaxSize);
    saveRtcVideoProfile(config->rtcVideoProfile);
    // A value the reply left out falls back to its default rather than leaving the endpoints without a host.
    initConfigInformation();
}
