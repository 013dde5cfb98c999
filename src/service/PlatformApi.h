#pragma once

// Owner: the GUI thread. Replies arrive on the GUI thread and post their step notifications there.

#include "ClassroomState.h"
#include "NotificationCenter.h"
#include "RequestTypes.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class VNRequestModel;

// What a step notification carries: whether the step succeeded, and otherwise the message to show. Success is
// a flag, never told from the text, since a server may word a refusal any way it likes ("success" included).
struct StepOutcome
{
    bool success = false;
    QString message; // a failure's message; "success", "failed" or "done" for the outcomes that carry no message
};
Q_DECLARE_METATYPE(StepOutcome)

// The step notifications of the sign-in sequence, and their outcomes.
namespace StepNotification {
inline const QString GetAppConfigDone = QStringLiteral("VnGetAppConfigDone");
inline const QString HandleAppConfigDone = QStringLiteral("VnHandleAppConfigDone");
inline const QString LoginStep1Done = QStringLiteral("VnLoginStep1Done");
inline const QString LoginStep2Done = QStringLiteral("VnLoginStep2Done");
inline const QString LoginStep3Done = QStringLiteral("VnLoginStep3Done");
inline const QString Success = QStringLiteral("success");
inline const QString Failed = QStringLiteral("failed");
inline const QString Done = QStringLiteral("done");

inline QVariant success()
{
    return QVariant::fromValue(StepOutcome{true, Success});
}
inline QVariant failure(const QString &message)
{
    return QVariant::fromValue(StepOutcome{false, message});
}
inline QVariant done()
{
    return QVariant::fromValue(StepOutcome{true, Done});
}
// False for anything but a successful outcome.
inline bool isSuccess(const Notification &notification)
{
    return notification.object.canConvert<StepOutcome>() && notification.object.value<StepOutcome>().success;
}
inline QString message(const Notification &notification)
{
    return notification.object.value<StepOutcome>().message;
}
} // namespace StepNotification

// What the sign-in reply applies to the class view before "VnLoginStep1Done" is posted:
// VideoView::setUserTypeMine(userTypeMine), VideoStatusBar::setRecStatusHidden(recStatusHidden) and
// VideoControlBar::setShareScreenEnable(shareScreenEnable).
struct SignInViewUpdate
{
    qint64 userTypeMine = 0;
    bool recStatusHidden = true;
    bool shareScreenEnable = false;
};

// The classroom's three platform requests. Each is a POST with a JSON body (the common fields plus its own
// keys) to Configuration::apiUrl(path) through the request transport; its reply is read into the state the
// controller owns and ends in exactly one step notification on NotificationCenter::defaultCenter():
//   getAppConfig()        "init/getPCConfig"  -> "VnGetAppConfigDone": success() | failure("failed")
//   getUserInfoByCode()   "User/loginCode"    -> "VnLoginStep1Done":   success() | failure(text)
//   getMeetingInfoById()  "Meeting/...Access" -> "VnLoginStep2Done":   success() | failure(text)
// A failure text is the reply's "msg" for a refusal, the text of "OVERLAY_MSG_UNKOWN_REASON" for an unreadable
// reply, or the transport error's localizedDescription. A refused or failed request changes no value.
// The state must outlive the PlatformApi; a PlatformApi destroyed before a reply arrives drops that reply.
class PlatformApi
{
public:
    using SignInViewCallback = std::function<void(const SignInViewUpdate &)>;

    explicit PlatformApi(ClassroomState &state, VNRequestModel *transport = nullptr); // null: the shared one
    ~PlatformApi();
    PlatformApi(const PlatformApi &) = delete;
    PlatformApi &operator=(const PlatformApi &) = delete;

    static QJsonObject buildCommonRequestField();

    // Called by a successful sign-in reply after the values are stored and before the notification.
    void setSignInViewCallback(SignInViewCallback callback) { m_signInView = std::move(callback); }

    // Success fills updateType, updateVer, updateMsg, updateUrl from "data"."app", and rtcAppId from
    // "data"."rtcAppId" only when that is a non-empty text (else the App ID loaded at start-up stays).
    void getAppConfig();
    // Whether the last successful configuration reply gave an App ID: only then is it worth storing.
    bool configGaveRtcAppId() const { return m_configGaveRtcAppId; }

    // Sends "code" = lessonCode. Success fills userToken, meetingId, userId, userType and, from "data"."config",
    // rtcVideoProfile, enableScreenSharing, enableShowRecodingStatus and the four audio switches.
    void getUserInfoByCode(const QString &lessonCode);

    // Sends "token" and "meeting_id" as the sign-in reply gave them (absent or null values are left out) to the
    // role's path (meetingPath). Success fills the meeting data and replaces the four audio switches.
    void getMeetingInfoById(const ReplyValue &meetingId, const ReplyValue &token, const ReplyValue &userType);
    // "Meeting/studentAccess" for user type 0, "Meeting/teacherAccess" for 1, "Meeting/assistantAccess" else.
    static QString meetingPath(const ReplyValue &userType);

private:
    // Sends fields to path as a POST; the reply or the error reaches its callback unless the PlatformApi is gone
    // or, for a pass-bound request, a newer pass has begun.
    void send(const QString &path, const QJsonObject &fields, bool passBound,
              std::function<void(const QByteArray &)> onReply, std::function<void(const RequestError &)> onFailure);
    // A sign-in step: a success reply's "data" goes to read and then step is posted with "success"; anything
    // else posts step with its failure text.
    void sendStep(const QString &path, const QJsonObject &fields, const QString &step,
                  void (PlatformApi::*read)(const QJsonObject &data));
    void appConfigReplied(const QByteArray &reply);
    void appConfigFailed(const RequestError &error);
    void readUserInfo(const QJsonObject &data);
    void readMeetingInfo(const QJsonObject &data);
    static void postStep(const QString &name, const QVariant &outcome);

    ClassroomState &m_state;
    VNRequestModel *m_transport;
    SignInViewCallback m_signInView;
    bool m_configGaveRtcAppId = false;
    std::shared_ptr<int> m_alive;
};
