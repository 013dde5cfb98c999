#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The fields every platform request starts from: "ver" (the application's short version, left out when there
// is none), "app" = "mac", "lan" (the text of "GLOBAL_APP_LANGUAGE") and "business" = "valdrin".
QJsonObject buildCommonRequestField();

// The application's short version: QCoreApplication::applicationVersion() when set, else the build's version.
QString applicationShortVersion();

// Sets key to value unless the value is absent or JSON null: a request never carries a null field.
void setPresentField(QJsonObject &fields, const QString &key, const QJsonValue &value);
