#include "ReplyEnvelope.h"

#include "LocalizedStrings.h"

#include <QJsonDocument>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// A JSON number by its integer part, or a text that is a whole decimal integer (blanks around it allowed).
// Anything else, and anything outside 32 bits, cannot be read: such a code must never pass for success.
std::optional<qint32> readCode(const QJsonValue &value)
{
    double number = 0.0;
    if (value.isDouble()) {
        number = std::trunc(value.toDouble());
    } else if (value.isString()) {
        bool ok = false;
        const qlonglong parsed = value.toString().trimmed().toLongLong(&ok, 10);
        if (!ok)
            return std::nullopt;
        number = double(parsed);
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number) || number < double(std::numeric_limits<qint32>::min()) ||
        number > double(std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return qint32(number);
}

} // namespace

QJsonObject objectMember(const QJsonObject &object, const QString &key)
{
    return object.value(key).toObject();
}

ReplyEnvelope readReplyEnvelope(const QByteArray &reply)
{
    ReplyEnvelope envelope;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    if (error.error != QJsonParseError::NoError || (!document.isObject() && !document.isArray())) {
        envelope.message = localizedString(QStringLiteral("OVERLAY_MSG_UNKOWN_REASON"));
        return envelope;
    }
    // A list at the top has no "code" and no "data": it reads as a success without values.
    const QJsonObject object = document.object();
    envelope.parsed = document.isObject() ? QJsonValue(object) : QJsonValue(document.array());
    const QJsonValue code = object.value(QStringLiteral("code"));
    const std::optional<qint32> readable = code.isUndefined() ? std::optional<qint32>(0) : readCode(code);
    envelope.code = readable.value_or(0);
    if (!readable || *readable != 0) {
        envelope.status = ReplyEnvelope::Status::Refused;
        const QJsonValue message = object.value(QStringLiteral("msg"));
        envelope.message =
            message.isString() ? message.toString() : localizedString(QStringLiteral("OVERLAY_MSG_UNKOWN_REASON"));
        return envelope;
    }
    envelope.status = ReplyEnvelope::Status::Success;
    envelope.data = objectMember(object, QStringLiteral("data"));
    return envelope;
}
