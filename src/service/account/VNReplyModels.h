#pragma once

// Plain values, used on the GUI thread. The credential fields of VNCloudConfigData ("access_key", "secret_key",
// "session_token") are handed to the caller only: nothing here logs, prints or stores a model.

#include "ModelMapper.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

// The typed "data" objects of the account service's replies. A text field is a null QString until a reply sets
// it; a list is std::nullopt until a reply holds it; integers are 0 and booleans false until set.

template <class Element> using ModelList = std::optional<QList<std::shared_ptr<Element>>>;

// The model of the replies whose data nobody reads (sign-out, file removal, answer submission).
struct VNPlainObject
{
    static const ModelFields<VNPlainObject> &fields();
};

// The four fields every reply model has, from keys of the same names inside "data".
struct VNBaseDataModel
{
    QString msg;
    qint64 code = 0;
    QString time;
    QString data;
};

struct VNAppUpgradeData
{
    QString ver; // JSON key "newVer"
    QString update;
    QString updateMsg;
    QString updateUrl;
    static const ModelFields<VNAppUpgradeData> &fields();
};

struct VNSetConfigData : VNBaseDataModel
{
    QString apiHost;
    QString logHost;
    QString uploadMaxSize;
    QString rtcAppId;
    std::shared_ptr<VNAppUpgradeData> app;
    QString rtcVideoProfile;
    static const ModelFields<VNSetConfigData> &fields();
};

struct VNLoginDataModel : VNBaseDataModel
{
    QString user_id;
    QString name;
    QString user_type;
    QString avatar;
    QString token;
    static const ModelFields<VNLoginDataModel> &fields();
};

struct VNCourseDatasModel : VNBaseDataModel
{
    QString lesson_id;
    QString course_name;
    QString teacher_name;
    QString student_name;
    QString avatar;
    QString start_time;
    QString duration;
    QString live_status;
    QString survey_edit;
    QString playback_status;
    static const ModelFields<VNCourseDatasModel> &fields();
};

struct VNHomeDataModel : VNBaseDataModel
{
    ModelList<VNCourseDatasModel> list;
    QString page_next;
    static const ModelFields<VNHomeDataModel> &fields();
};

struct VNClassFileDataModel
{
    QString ID; // JSON key "id"
    QString img;
    QString img_thumb;
    qint64 isSelected = 0;
    qint64 selectedIndex = 0;
    static const ModelFields<VNClassFileDataModel> &fields();
};

struct VNClassFilesDataModel : VNBaseDataModel
{
    ModelList<VNClassFileDataModel> teacher_list;
    ModelList<VNClassFileDataModel> student_list;
    static const ModelFields<VNClassFilesDataModel> &fields();
};

struct VNClassDataModel : VNBaseDataModel
{
    QString channel_key;
    QString channel_name;
    QString signaling_key;
    QString uid;
    QString other_uid;
    QString start_time;
    QString duration;
    QString countdown;
    QString forceclose;
    static const ModelFields<VNClassDataModel> &fields();
};

struct VNCustomerTel
{
    QString name;
    QString tel;
    static const ModelFields<VNCustomerTel> &fields();
};

struct VNCustomerTeacherInfo
{
    QString name;
    QString webchat;
    QString img_url;
    static const ModelFields<VNCustomerTeacherInfo> &fields();
};

struct VNCustomerTeacher
{
    bool auto_open = false;
    QString customer_region;
    ModelList<VNCustomerTeacherInfo> customer_list;
    static const ModelFields<VNCustomerTeacher> &fields();
};

struct VNCustomerDataModel : VNBaseDataModel
{
    ModelList<VNCustomerTel> tel;
    ModelList<VNCustomerTeacher> customer;
    static const ModelFields<VNCustomerDataModel> &fields();
};

struct VNVideoReplayData : VNBaseDataModel
{
    QString video_url;
    static const ModelFields<VNVideoReplayData> &fields();
};

struct VNQuestOptions
{
    QString option_id;
    QString option_content;
    static const ModelFields<VNQuestOptions> &fields();
};

struct VNQuestSingleData
{
    QString question_id;
    QString name;
    QString type;
    ModelList<VNQuestOptions> options;
    QString answer_content;
    QString content;
    qint64 isSelectedIndex = 0;
    static const ModelFields<VNQuestSingleData> &fields();
};

struct VNQuestData : VNBaseDataModel
{
    ModelList<VNQuestSingleData> list;
    QString survey;
    static const ModelFields<VNQuestData> &fields();
};

struct VNCloudConfigData : VNBaseDataModel
{
    QString access_key;
    QString secret_key;
    QString session_token;
    QString bucketname;
    QString objectname;
    QString ID; // JSON key "id"
    static const ModelFields<VNCloudConfigData> &fields();
};

struct VNAnswerData : VNBaseDataModel
{
    static const ModelFields<VNAnswerData> &fields();
};
