#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

// The platform's reply envelope: {"code": 0 for success, "msg": the message of a refusal, "data": {...}}.
struct ReplyEnvelope
{
    enum class Status
    {
        Success,    // "code" 0, or no "code" at all
        Refused,    // any other "code", also one that is not a number or does not fit 32 bits
        Unreadable, // the bytes are not a JSON object or list
    };

    Status status = Status::Unreadable;
    qint32 code = 0; // the code read; 0 when it was missing or could not be read
    QString message; // Refused: "msg" when it is a text, else the text of "OVERLAY_MSG_UNKOWN_REASON";
                     // Unreadable: the text of "OVERLAY_MSG_UNKOWN_REASON"; Success: empty
    QJsonValue parsed{QJsonValue::Undefined}; // the parsed top level (an object or a list); absent when unreadable
    QJsonObject data; // "data" when it is an object; empty otherwise, so every key reads as absent
};

ReplyEnvelope readReplyEnvelope(const QByteArray &reply);

// The member under key when it is a JSON object; an empty object when it is absent, null or anything else.
QJsonObject objectMember(const QJsonObject &object, const QString &key);
