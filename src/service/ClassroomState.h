#pragma once

// Owner: the GUI thread (the classroom controller owns the one instance).

#include "ReplyValue.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// The classroom controller's data: the sequence state, the client configuration, and the values the sign-in
// and meeting replies give. Reply values keep the JSON value as the reply gave it (text or number) and start
// absent (QJsonValue::Undefined); a successful reply sets every value it reads, an absent key included.
// The views and the engine's canvases stay with the controller.
struct ClassroomState
{
    static ReplyValue absent() { return ReplyValue(QJsonValue::Undefined); }

    // Screen and sequence.
    qint32 viewStatus = 0;    // 0 sign-in screen, 1 class view
    qint32 appDataStatus = 0; // 1 once the configuration has been handled
    QString lessonCode;
    // The sign-in pass under way. The controller increments it when a join action starts a new pass;
    // sign-in and meeting replies of an earlier pass are then dropped without touching anything.
    quint64 pass = 0;

    // Client configuration.
    QString rtcAppId;
    qint64 rtcVideoProfile = 0;
    ReplyValue updateType = absent(); // "update": 0 none, 1 optional, 2 forced (read as an integer)
    ReplyValue updateVer = absent();  // "newVer"
    ReplyValue updateMsg = absent();  // "updateMsg"
    ReplyValue updateUrl = absent();  // "updateUrl"

    // Sign-in and lesson settings.
    ReplyValue userToken = absent(); // "token"
    ReplyValue meetingId = absent(); // "meeting_id"
    ReplyValue userId = absent();    // "user_id": the channel uid the engine joins with
    ReplyValue userType = absent();  // "user_type": 0 student, 1 teacher, 3 assistant
    bool enableScreenSharing = false;
    bool enableShowRecodingStatus = false;
    qint64 playVolume = 0;
    qint64 recordVolume = 0;
    qint64 audioScenario = 0;
    qint64 audioProfile = 0;

    // Meeting data.
    ReplyValue signalKey = absent();           // "signaling_key"
    ReplyValue channelKey = absent();          // "channel_key"
    ReplyValue channelName = absent();         // "channel_name"
    ReplyValue channelUidMine = absent();      // "uid"
    ReplyValue channelUidStudent = absent();   // "student_id"
    ReplyValue channelUidTeacher = absent();   // "teacher_id"
    ReplyValue channelUidAssistant = absent(); // "assistant_id"
    ReplyValue lessonStartTime = absent();     // "start_time", seconds since 1970
    ReplyValue lessonDuration = absent();      // "duration", seconds
    ReplyValue lessonCountDown = absent();     // "countdown", seconds
    ReplyValue lessonForceClose = absent();    // "forceclose", seconds

    // In-class state.
    bool localAudiomute = false;
    bool localSmall = false;
    bool needHide = false;
    quint64 studentLatestNetworkQuality = 0;
    quint64 teacherLatestNetworkQuality = 0;
    quint64 assistantLatestNetworkQuality = 0;
    QList<qint64> lastMileQulitySamples;
};
