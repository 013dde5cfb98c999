/*
 * Sends the classroom's three platform requests and turns each reply into values in the shared
 * ClassroomState plus one step notification. Every request goes through send, which wraps the
 * caller's callbacks so that a reply is dropped once the PlatformApi is destroyed or, for the two
 * sign-in steps, once m_state.pass has changed since sending. The configuration request has its
 * own reply handlers. The sign-in steps share sendStep, which reads the envelope, calls a member
 * reader on success and then posts the step. The readers copy raw values through tables of
 * pointers to ClassroomState members.
 */
#include "PlatformApi.h"

#include "CommonRequestField.h"
#include "Configuration.h"
#include "Logging.h"
#include "NotificationCenter.h"
#include "ReplyEnvelope.h"
#include "VNRequestModel.h"

namespace {

// Bound by reference to the header's inline constants, so these names always match the
// notification names listeners use.
const QString &AppConfigDone = StepNotification::GetAppConfigDone;
const QString &LoginStep1Done = StepNotification::LoginStep1Done;
const QString &LoginStep2Done = StepNotification::LoginStep2Done;

// The four audio switches are read the same way from the sign-in's "config" and from the meeting's "data".
void readAudioSwitches(ClassroomState &state, const QJsonObject &object)
{
    // The switches are converted with ReplyValues::toInt64, unlike the ValueField tables, which
    // store the raw reply value.
    state.playVolume = ReplyValues::toInt64(object.value(QStringLiteral("play_volume")));
    state.recordVolume = ReplyValues::toInt64(object.value(QStringLiteral("record_volume")));
    state.audioScenario = ReplyValues::toInt64(object.value(QStringLiteral("audio_scenario")));
    state.audioProfile = ReplyValues::toInt64(object.value(QStringLiteral("audio_profile")));
}

// Reply values kept as the reply gave them: the key and the state member each one lands in.
struct ValueField
{
    const char *key;
    // A pointer to member lets the single loop in readValues write any ReplyValue member of
    // ClassroomState.
    ReplyValue ClassroomState::*member;
};

// Read from "data"."app" of the configuration reply.
const ValueField UpdateFields[] = {{"update", &ClassroomState::updateType},
                                   {"newVer", &ClassroomState::updateVer},
                                   {"updateMsg", &ClassroomState::updateMsg},
                                   {"updateUrl", &ClassroomState::updateUrl}};
// Read from the top of the sign-in reply's "data"; the nested "config" values are read separately
// by readUserInfo.
const ValueField SignInFields[] = {{"token", &ClassroomState::userToken},
                                   {"meeting_id", &ClassroomState::meetingId},
                                   {"user_id", &ClassroomState::userId},
                                   {"user_type", &ClassroomState::userType}};
// Read from the meeting reply's "data"; the audio switches in the same object are read separately
// by readAudioSwitches.
const ValueField MeetingFields[] = {
    {"signaling_key", &ClassroomState::signalKey},          {"channel_key", &ClassroomState::channelKey},
    {"channel_name", &ClassroomState::channelName},         {"uid", &ClassroomState::channelUidMine},
    {"student_id", &ClassroomState::channelUidStudent},     {"teacher_id", &ClassroomState::channelUidTeacher},
    {"assistant_id", &ClassroomState::channelUidAssistant}, {"start_time", &ClassroomState::lessonStartTime},
    {"duration", &ClassroomState::lessonDuration},          {"countdown", &ClassroomState::lessonCountDown},
    {"forceclose", &ClassroomState::lessonForceClose}};

// An absent key sets its member to absent too: every successful reply overwrites what it reads.
template <std::size_t N>
void readValues(ClassroomState &state, const QJsonObject &object, const ValueField (&fields)[N])
{
    // N follows the table's length, so adding a row needs no count; keys are wrapped as
    // QLatin1String and must stay Latin-1.
    for (const ValueField &field : fields)
        state.*field.member = object.value(QLatin1String(field.key));
}

} // namespace

// A null transport falls back to the shared VNRequestModel. The int in m_alive is never read; the
// pointer exists only so that send's weak pointers can tell when this object is gone.
PlatformApi::PlatformApi(ClassroomState &state, VNRequestModel *transport)
    : m_state(state), m_transport(transport ? transport : VNRequestModel::sharedInstance()),
      m_alive(std::make_shared<int>(0))
{
}

// Destruction releases m_alive, so every pending reply's weak pointer expires and its callbacks,
// which capture this, are skipped.
PlatformApi::~PlatformApi() = default;

QJsonObject PlatformApi::buildCommonRequestField()
{
    // The leading :: calls the free function from CommonRequestField.h instead of recursing into
    // this static member.
    return ::buildCommonRequestField();
}

void PlatformApi::postStep(const QString &name, const QVariant &outcome)
{
    NotificationCenter::defaultCenter().post(name, outcome);
}

void PlatformApi::send(const QString &path, const QJsonObject &fields, bool passBound,
                       std::function<void(const QByteArray &)> onReply,
                       std::function<void(const RequestError &)> onFailure)
{
    const std::weak_ptr<int> alive = m_alive;
    // The pass is snapshotted at send time and compared when the reply arrives.
    const quint64 pass = m_state.pass;
    // A reply counts only while its PlatformApi lives and, for the sign-in steps, while its pass is current.
    auto current = [this, alive, pass, passBound] {
        // Checked first so that m_state is not reached through a destroyed this.
        if (alive.expired())
            return false;
        // Example: a request sent while m_state.pass is 3 is ignored if the pass is 4 when its
        // reply or error arrives.
        if (passBound && m_state.pass != pass) {
            qCInfo(lcService) << "Ignoring a reply of an earlier sign-in pass";
            return false;
        }
        return true;
    };
    // Always a POST with the fields as JSON body; the prepare callback is an empty lambda. Each
    // wrapper takes its own copy of current and owns the moved caller callback.
    m_transport->requestWithPath(
        Configuration::apiUrl(path), RequestMethods::Post, fields, [] {},
        [current, onReply = std::move(onReply)](const QByteArray &reply) {
            if (current())
                onReply(reply);
        },
        [current, onFailure = std::move(onFailure)](const RequestError &error) {
            // Failures are gated too, so a stale failure posts no step notification.
            if (current())
                onFailure(error);
        });
}

void PlatformApi::getAppConfig()
{
    // Not pass-bound: a configuration reply still counts after a new sign-in pass has begun.
    send(
        QStringLiteral("init/getPCConfig"), buildCommonRequestField(), false,
        [this](const QByteArray &reply) { appConfigReplied(reply); },
        [this](const RequestError &error) { appConfigFailed(error); });
}

void PlatformApi::appConfigReplied(const QByteArray &reply)
{
    const ReplyEnvelope envelope = readReplyEnvelope(reply);
    // Refused and unreadable replies both post the fixed "failed" text, not the envelope's message
    // as the sign-in steps do.
    if (envelope.status != ReplyEnvelope::Status::Success) {
        postStep(AppConfigDone, StepNotification::failure(StepNotification::Failed));
        return;
    }
    // Without a usable App ID the one loaded at start-up stays: an empty one would make the engine unusable.
    const QJsonValue appId = envelope.data.value(QStringLiteral("rtcAppId"));
    // Reassigned on every successful reply, so a reply without an App ID clears an earlier true;
    // failed replies leave it unchanged.
    m_configGaveRtcAppId = ReplyValues::isNonEmptyText(appId);
    if (m_configGaveRtcAppId)
        m_state.rtcAppId = appId.toString();
    // With "app" missing or not an object, objectMember gives an empty object and all four update
    // members are set absent.
    readValues(m_state, objectMember(envelope.data, QStringLiteral("app")), UpdateFields);
    // Posted only after the values are stored, so listeners read filled state.
    postStep(AppConfigDone, StepNotification::success());
}

void PlatformApi::appConfigFailed(const RequestError &error)
{
    qCInfo(lcService).noquote() << "Configuration request failed:" << error.localizedDescription;
    postStep(AppConfigDone, StepNotification::failure(StepNotification::Failed));
}

void PlatformApi::getUserInfoByCode(const QString &lessonCode)
{
    QJsonObject fields = buildCommonRequestField();
    fields.insert(QStringLiteral("code"), lessonCode);
    // readUserInfo runs only for a success envelope, before LoginStep1Done is posted.
    sendStep(QStringLiteral("User/loginCode"), fields, LoginStep1Done, &PlatformApi::readUserInfo);
}

void PlatformApi::readUserInfo(const QJsonObject &data)
{
    readValues(m_state, data, SignInFields);
    // A missing or non-object "config" yields an empty object, so every value below is read from
    // an absent value.
    const QJsonObject config = objectMember(data, QStringLiteral("config"));
    m_state.rtcVideoProfile = ReplyValues::toInt64(config.value(QStringLiteral("rtc_video_profile")));
    m_state.enableScreenSharing = ReplyValues::toBool(config.value(QStringLiteral("screen_sharing")));
    m_state.enableShowRecodingStatus = ReplyValues::toBool(config.value(QStringLiteral("recording")));
    readAudioSwitches(m_state, config);

    // The callback is optional; when set, it runs before sendStep posts LoginStep1Done.
    if (m_signInView) {
        SignInViewUpdate update;
        // userType is stored raw and converted only for the view.
        update.userTypeMine = ReplyValues::toInt64(m_state.userType);
        // Inverted: the recording flag true means the status is shown.
        update.recStatusHidden = !m_state.enableShowRecodingStatus;
        update.shareScreenEnable = m_state.enableScreenSharing;
        m_signInView(update);
    }
}

QString PlatformApi::meetingPath(const ReplyValue &userType)
{
    // Any value other than 0 or 1, for example 2, takes the assistant path.
    switch (ReplyValues::toInt64(userType)) {
    case 0:
        return QStringLiteral("Meeting/studentAccess");
    case 1:
        return QStringLiteral("Meeting/teacherAccess");
    default:
        return QStringLiteral("Meeting/assistantAccess");
    }
}

void PlatformApi::getMeetingInfoById(const ReplyValue &meetingId, const ReplyValue &token, const ReplyValue &userType)
{
    QJsonObject fields = buildCommonRequestField();
    setPresentField(fields, QStringLiteral("token"), token);
    setPresentField(fields, QStringLiteral("meeting_id"), meetingId);
    // The role decides the path; the reply goes to readMeetingInfo and ends in LoginStep2Done.
    sendStep(meetingPath(userType), fields, LoginStep2Done, &PlatformApi::readMeetingInfo);
}

void PlatformApi::readMeetingInfo(const QJsonObject &data)
{
    readValues(m_state, data, MeetingFields);
    // Runs after the table, overwriting the audio switches stored from the sign-in "config".
    readAudioSwitches(m_state, data);
}

void PlatformApi::sendStep(const QString &path, const QJsonObject &fields, const QString &step,
                           void (PlatformApi::*read)(const QJsonObject &data))
{
    // Pass-bound, so replies of an earlier sign-in pass are dropped.
    send(
        path, fields, true,
        [this, step, read](const QByteArray &reply) {
            const ReplyEnvelope envelope = readReplyEnvelope(reply);
            if (envelope.status != ReplyEnvelope::Status::Success) {
                // The envelope's message carries either the reply's "msg" or the unknown-reason
                // text.
                postStep(step, StepNotification::failure(envelope.message));
                return;
            }
            (this->*read)(envelope.data);
            postStep(step, StepNotification::success());
        },
        [step](const RequestError &error) { postStep(step, StepNotification::failure(error.localizedDescription)); });
}
