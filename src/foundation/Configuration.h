#pragma once

#include <QString>
#include <QUrl>
#include <vector>

// The deployment's settings, in one table: each has a user-defaults key, an environment variable of the same
// meaning that overrides it (for tests and the demo), and a default. Read them through the accessors below.
namespace Configuration {

// X(name, user-defaults key, environment variable, default, meaning)
#define VALDRIN_CONFIGURATION(X)                                                                                       \
    X(ApiBaseUrl, "apiBaseUrl", "VALDRIN_API_BASE_URL", "http://127.0.0.1:8080/",                                      \
      "scheme and host of the platform API; http or https")                                                            \
    X(BuiltInRtcAppId, "builtInRtcAppId", "VALDRIN_RTC_APP_ID", "5e8f0c1a9b7d4e2f8a6c3b1d0e9f7a25",                    \
      "the engine App ID used until the platform's configuration gives one")                                           \
    X(Engine, "engine", "VALDRIN_ENGINE", "",                                                                          \
      "the real-time engine: \"sim\" for the simulated one; anything else picks the real one when its media "          \
      "components are installed")                                                                                      \
    X(EngineServerUrl, "engineServerUrl", "VALDRIN_ENGINE_SERVER_URL", "",                                             \
      "the media server's WebSocket address for the real engine; empty: the API host on port 8188")

enum class Key
{
#define VALDRIN_CONFIGURATION_ENUM(name, key, environment, defaultValue, meaning) name,
    VALDRIN_CONFIGURATION(VALDRIN_CONFIGURATION_ENUM)
#undef VALDRIN_CONFIGURATION_ENUM
};

struct Entry
{
    Key key;
    const char *settingsKey;
    const char *environment;
    const char *defaultValue;
    const char *meaning;
};

const std::vector<Entry> &table();
const Entry &entry(Key key);

// The environment variable when set, else the stored user default, else the table's default.
QString value(Key key);

// The platform API base URL, always ending in "/". A value that is not an http or https URL with a host is
// refused (logged) and the default is used.
QUrl apiBaseUrl();
// The absolute URL of a platform API path such as "User/loginCode".
QString apiUrl(const QString &path);

QString builtInRtcAppId();

// The media server's WebSocket address: the setting when it is a ws or wss URL with a host, else the platform
// API's host on the media server's usual port (ws://HOST:8188), so a user who types a lesson code needs
// nothing else.
QString engineServerUrl();

} // namespace Configuration
