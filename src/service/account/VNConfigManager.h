#pragma once

// Owner: the GUI thread. shareInstance() may be called first from any thread.

#include <QString>
#include <memory>

struct VNSetConfigData;

// The client configuration of the account service (API host, log host, engine App ID, video profile, largest
// upload), stored in the user defaults and mirrored in the one instance's properties. The properties are filled
// from the stored values (with their defaults) when the instance is made and after every save, so the endpoint
// table always has a host.
class VNConfigManager
{
public:
    static VNConfigManager *shareInstance();
    VNConfigManager(const VNConfigManager &) = delete;
    VNConfigManager &operator=(const VNConfigManager &) = delete;

    // The stored value, or its default when it is missing, "<null>" or empty. They read storage only.
    static QString getApiHost();
    static QString getLogHost();
    static QString getRtcAppID();
    static QString getRtcVideoProfile();
    static QString getUploadMaxSize();

    // Store the value (a null text removes the key); the properties are not touched.
    static void saveApiHost(const QString &value);
    static void saveLogHost(const QString &value);
    static void saveRtcAppID(const QString &value);
    static void saveRtcVideoProfile(const QString &value);
    static void saveUploadMaxSize(const QString &value);

    // The defaults: the deployment's API base URL for both hosts, and the account service's App ID setting.
    static QString defaultApiHost();
    static QString defaultLogHost();
    static QString builtInRtcAppId();

    // Fills the properties from the getters.
    void initConfigInformation();
    // Stores the reply's values as they are (a missing one removes its key), then fills the properties from the
    // getters. A null model changes nothing.
    void saveConfigInfo(const std::shared_ptr<VNSetConfigData> &config);

    QString apiHost() const { return m_apiHost; }
    void setApiHost(const QString &value) { m_apiHost = value; }
    QString logHost() const { return m_logHost; }
    void setLogHost(const QString &value) { m_logHost = value; }
    QString uploadMaxSize() const { return m_uploadMaxSize; }
    void setUploadMaxSize(const QString &value) { m_uploadMaxSize = value; }
    QString rtcAppId() const { return m_rtcAppId; }
    void setRtcAppId(const QString &value) { m_rtcAppId = value; }
    QString rtcVideoProfile() const { return m_rtcVideoProfile; }
    void setRtcVideoProfile(const QString &value) { m_rtcVideoProfile = value; }

private:
    VNConfigManager();

    QString m_apiHost;
    QString m_logHost;
    QString m_uploadMaxSize;
    QString m_rtcAppId;
    QString m_rtcVideoProfile;
};
