/*
 * Resolves configuration values from a table generated by a macro list. For each key, a non-empty
 * environment variable comes first, then a non-empty stored user default under the key's settings
 * key, then the built-in default. The URL helpers build on value(): the API base is cut to end in
 * exactly one slash and must be http or https with a host and no query or fragment, or else the
 * table default is used. API paths are joined to that base. The media server URL must be ws or wss
 * with a host, or it is derived from the API base's host on port 8188.
 */
#include "Configuration.h"

#include "Logging.h"
#include "UserDefaults.h"

namespace Configuration {

const std::vector<Entry> &table()
{
    // The table is built once, in the order of the VALDRIN_CONFIGURATION list. entry() indexes it
    // by the key's numeric value, so a look-up is right only while each Key's value equals its
    // position in that list. at() throws for an index past the end.
    static const std::vector<Entry> entries = {
#define VALDRIN_CONFIGURATION_ENTRY(name, key, environment, defaultValue, meaning)                                     \
    Entry{Key::name, key, environment, defaultValue, meaning},
        VALDRIN_CONFIGURATION(VALDRIN_CONFIGURATION_ENTRY)
#undef VALDRIN_CONFIGURATION_ENTRY
    };
    return entries;
}

const Entry &entry(Key key)
{
    return table().at(static_cast<std::size_t>(key));
}

QString value(Key key)
{
    const Entry &e = entry(key);
    // An environment variable that is set but empty is treated as unset, so an empty value cannot
    // override a stored or default value.
    const QByteArray fromEnvironment = qgetenv(e.environment);
    if (!fromEnvironment.isEmpty())
        return QString::fromUtf8(fromEnvironment);
    const QVariant stored = UserDefaults::standard().storedObjectForKey(QString::fromLatin1(e.settingsKey));
    if (stored.isValid() && !stored.toString().isEmpty())
        return stored.toString();
    return QString::fromUtf8(e.defaultValue);
}

namespace {
bool isUsableBase(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty() && !url.hasQuery() && !url.hasFragment();
}
} // namespace

QUrl apiBaseUrl()
{
    // Trailing slashes are removed and exactly one is added back, so a base typed with none, one
    // or several final slashes ends the same way. Relative paths then resolve beneath the base's
    // last segment.
    QString text = value(Key::ApiBaseUrl).trimmed();
    while (text.endsWith(u'/'))
        text.chop(1);
    text += u'/';
    QUrl url(text, QUrl::StrictMode);
    if (!isUsableBase(url)) {
        // Without the user part: a base URL may carry a password.
        qCWarning(lcFoundation) << "Ignoring unusable platform API base URL"
                                << url.toDisplayString(QUrl::RemoveUserInfo);
        // The fallback default is used as it stands: it is not trimmed or checked again.
        url = QUrl(QString::fromUtf8(entry(Key::ApiBaseUrl).defaultValue));
    }
    return url;
}

QString apiUrl(const QString &path)
{
    // Leading slashes are skipped so that joining the path to a base that ends in '/' gives one
    // slash. For example, "//rooms" after a base ending in "/v1/" becomes ".../v1/rooms".
    qsizetype start = 0;
    while (start < path.size() && path.at(start) == u'/')
        ++start;
    return apiBaseUrl().toString() + path.mid(start);
}

QString builtInRtcAppId()
{
    return value(Key::BuiltInRtcAppId);
}

QString engineServerUrl()
{
    // A configured value is accepted only when it parses strictly as ws or wss with a host. An
    // empty value, or one that is rejected, falls through to the derived address.
    const QString text = value(Key::EngineServerUrl).trimmed();
    if (!text.isEmpty()) {
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && (url.scheme() == QLatin1String("ws") || url.scheme() == QLatin1String("wss")) &&
            !url.host().isEmpty())
            return url.toString();
        qCWarning(lcFoundation) << "Ignoring unusable media server URL" << url.toDisplayString(QUrl::RemoveUserInfo);
    }
    // The derived address takes only the host of the resolved API base; the scheme is always ws
    // and the port is fixed.
    QUrl derived;
    derived.setScheme(QStringLiteral("ws"));
    derived.setHost(apiBaseUrl().host());
    derived.setPort(8188);
    return derived.toString();
}

} // namespace Configuration
