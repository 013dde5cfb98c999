/*
 * Builds the fields shared by every platform request, plus a helper that copies only present
 * values into a request body.
 */
#include "CommonRequestField.h"

#include "LocalizedStrings.h"

#include <QCoreApplication>

QString applicationShortVersion()
{
    const QString version = QCoreApplication::applicationVersion();
#ifdef VALDRIN_VERSION
    // An empty application version falls back to the build's version when the build defines one;
    // otherwise the empty text is returned.
    if (version.isEmpty())
        return QStringLiteral(VALDRIN_VERSION);
#endif
    return version;
}

QJsonObject buildCommonRequestField()
{
    QJsonObject fields;
    const QString version = applicationShortVersion();
    if (!version.isEmpty())
        fields.insert(QStringLiteral("ver"), version);
    fields.insert(QStringLiteral("app"), QStringLiteral("mac"));
    fields.insert(QStringLiteral("lan"), localizedString(QStringLiteral("GLOBAL_APP_LANGUAGE")));
    fields.insert(QStringLiteral("business"), QStringLiteral("valdrin"));
    return fields;
}

void setPresentField(QJsonObject &fields, const QString &key, const QJsonValue &value)
{
    // Both Undefined (an absent reply value) and JSON null are skipped; false, 0 and "" are still
    // inserted.
    if (!value.isUndefined() && !value.isNull())
        fields.insert(key, value);
}
