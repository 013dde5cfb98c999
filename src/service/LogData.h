#pragma once

// Owner: the GUI thread. defaultLogData() may be asked for first from any thread; reports and their outcomes
// belong to the GUI thread.

#include "ReplyValue.h"
#include "ServerData.h"

#include <QJsonObject>
#include <functional>

// The presence reporter: each report is one POST of the common fields plus "token", "meeting_id", "target_uid",
// "upload_uid" and "action" to Configuration::apiUrl("Log/rtcLog"). The outcome is only logged:
// "Report log success", "Report log failed" (unreadable reply or non-zero "code") or "Report log failed,<error>".
class LogData : public ServerData
{
public:
    // Called once the report's outcome has been logged; delivered is true only for "Report log success".
    // Lets the application wait for the "exit" report before it quits.
    using ReportCompletion = std::function<void(bool delivered)>;

    // The one LogData instance (never released), independent of ServerData::sharedInstance().
    static LogData *defaultLogData();

    static QJsonObject buildCommonRequestField();

    void reportWithParams(const QJsonObject &body, ReportCompletion completion = {});

    // target and reporter are channel uids as the meeting reply gave them, or a remote uid as unsigned decimal
    // text (QString::number(uid)); meetingId and token as the sign-in reply gave them. An absent or null
    // argument leaves its key out of the body.
    void reportUserEnter(const ReplyValue &target, const ReplyValue &reporter, const ReplyValue &meetingId,
                         const ReplyValue &token, ReportCompletion completion = {});
    void reportUserExit(const ReplyValue &target, const ReplyValue &reporter, const ReplyValue &meetingId,
                        const ReplyValue &token, ReportCompletion completion = {});
    void reportNetError(const ReplyValue &target, const ReplyValue &reporter, const ReplyValue &meetingId,
                        const ReplyValue &token, ReportCompletion completion = {});

private:
    void report(const QString &action, const ReplyValue &target, const ReplyValue &reporter,
                const ReplyValue &meetingId, const ReplyValue &token, ReportCompletion completion);
};
