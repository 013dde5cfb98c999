/*
 * Sends presence reports to the log endpoint and logs how each one ends. The three public report
 * methods differ only in their action text. report() builds the body from the common fields and
 * the present values. reportWithParams() posts it through the inherited requestWithPath, reads the
 * reply envelope, logs the result and passes the delivered flag to the optional completion.
 */
#include "LogData.h"

#include "CommonRequestField.h"
#include "Configuration.h"
#include "Logging.h"
#include "ReplyEnvelope.h"

#include <QJsonArray>
#include <QJsonDocument>

LogData *LogData::defaultLogData()
{
    // Created once, on the first call, with thread-safe static initialisation, and separate from
    // ServerData's shared instance.
    static LogData *const instance = new LogData;
    return instance;
}

QJsonObject LogData::buildCommonRequestField()
{
    // The :: qualifier calls the free function; without it, this static member would call itself
    // forever.
    return ::buildCommonRequestField();
}

void LogData::reportUserEnter(const ReplyValue &target, const ReplyValue &reporter, const ReplyValue &meetingId,
                              const ReplyValue &token, ReportCompletion completion)
{
    report(QStringLiteral("enter"), target, reporter, meetingId, token, std::move(completion));
}

void LogData::reportUserExit(const ReplyValue &target, const ReplyValue &reporter, const ReplyValue &meetingId,
                             const ReplyValue &token, ReportCompletion completion)
{
    report(QStringLiteral("exit"), target, reporter, meetingId, token, std::move(completion));
}

void LogData::reportNetError(const ReplyValue &target, const ReplyValue &reporter, const ReplyValue &meetingId,
                             const ReplyValue &token, ReportCompletion completion)
{
    report(QStringLiteral("neterr"), target, reporter, meetingId, token, std::move(completion));
}

void LogData::report(const QString &action, const ReplyValue &target, const ReplyValue &reporter,
                     const ReplyValue &meetingId, const ReplyValue &token, ReportCompletion completion)
{
    QJsonObject body = buildCommonRequestField();
    // Absent or null values leave their key out, so a report made before sign-in carries no token
    // key at all.
    setPresentField(body, QStringLiteral("token"), token);
    setPresentField(body, QStringLiteral("meeting_id"), meetingId);
    setPresentField(body, QStringLiteral("target_uid"), target);
    setPresentField(body, QStringLiteral("upload_uid"), reporter);
    body.insert(QStringLiteral("action"), action);
    reportWithParams(body, std::move(completion));
}

void LogData::reportWithParams(const QJsonObject &body, ReportCompletion completion)
{
    requestWithPath(
        Configuration::apiUrl(QStringLiteral("Log/rtcLog")), RequestMethods::Post, body,
        [completion](const QByteArray &reply) {
            const ReplyEnvelope envelope = readReplyEnvelope(reply);
            // Logs the parsed reply as compact JSON, whether object or array, or "(null)" when the
            // reply could not be parsed.
            const QString parsed =
                envelope.parsed.isUndefined()
                    ? QStringLiteral("(null)")
                    : QString::fromUtf8((envelope.parsed.isObject() ? QJsonDocument(envelope.parsed.toObject())
                                                                    : QJsonDocument(envelope.parsed.toArray()))
                                            .toJson(QJsonDocument::Compact));
            qCInfo(lcService).noquote() << QStringLiteral("返回的数据 = ") + parsed;
            // Only a Success status counts as delivered; an unreadable reply or a non-zero code
            // completes with false.
            const bool delivered = envelope.status == ReplyEnvelope::Status::Success;
            qCInfo(lcService).noquote() << (delivered ? QStringLiteral("Report log success")
                                                      : QStringLiteral("Report log failed"));
            if (completion)
                completion(delivered);
        },
        [completion](const RequestError &error) {
            // A failed request, such as a time-out, a bad HTTP status or a network error, logs the
            // error's user-facing text and completes with false.
            qCInfo(lcService).noquote() << QStringLiteral("Report log failed,") + error.localizedDescription;
            if (completion)
                completion(false);
        });
}
