/*
 * Builds, once per model class, the table that pairs each JSON key of a reply with the member it
 * fills. Each fields() keeps its table in a function-local static, so the first call builds it
 * (C++ makes that first build safe across threads) and every later call returns the same object.
 * The classes derived from VNBaseDataModel get their table through withBaseFields, which puts the
 * four base keys first; the other classes list only their own keys. A member whose type is another
 * model class, alone or in a ModelList, is paired with its key like any other member, and that
 * class's own table is also in this file.
 */
#include "VNReplyModels.h"

namespace {

// The base class's four fields followed by the class's own.
template <class Model> ModelFields<Model> withBaseFields(std::initializer_list<ModelField<Model>> own)
{
    // The base keys come first in every derived table, so the order is msg, code, time, data and
    // then the class's own keys; for VNHomeDataModel that gives six entries ending in list and
    // page_next.
    ModelFields<Model> fields{
        modelField<Model>("msg", &VNBaseDataModel::msg), modelField<Model>("code", &VNBaseDataModel::code),
        modelField<Model>("time", &VNBaseDataModel::time), modelField<Model>("data", &VNBaseDataModel::data)};
    // Copies the class's own entries after the base ones, in the order the caller listed them; an
    // empty list, as for VNAnswerData, leaves the four base entries alone.
    fields.insert(fields.end(), own.begin(), own.end());
    return fields;
}

} // namespace

// An empty table, matching a class with no members to fill.
const ModelFields<VNPlainObject> &VNPlainObject::fields()
{
    static const ModelFields<VNPlainObject> fields;
    return fields;
}

// Not derived from VNBaseDataModel, so it has no base keys; its four entries cover its four
// members, and VNSetConfigData's app member is of this type.
const ModelFields<VNAppUpgradeData> &VNAppUpgradeData::fields()
{
    using M = VNAppUpgradeData;
    static const ModelFields<M> fields{modelField<M>("newVer", &M::ver), modelField<M>("update", &M::update),
                                       modelField<M>("updateMsg", &M::updateMsg),
                                       modelField<M>("updateUrl", &M::updateUrl)};
    return fields;
}

// Ten entries in all: four base keys and six own, the fifth being app, a VNAppUpgradeData pointer
// described by the table above.
const ModelFields<VNSetConfigData> &VNSetConfigData::fields()
{
    using M = VNSetConfigData;
    static const ModelFields<M> fields =
        withBaseFields<M>({modelField<M>("apiHost", &M::apiHost), modelField<M>("logHost", &M::logHost),
                           modelField<M>("uploadMaxSize", &M::uploadMaxSize), modelField<M>("rtcAppId", &M::rtcAppId),
                           modelField<M>("app", &M::app), modelField<M>("rtcVideoProfile", &M::rtcVideoProfile)});
    return fields;
}

// Four base keys and five own, each own key spelled like its member.
const ModelFields<VNLoginDataModel> &VNLoginDataModel::fields()
{
    using M = VNLoginDataModel;
    static const ModelFields<M> fields =
        withBaseFields<M>({modelField<M>("user_id", &M::user_id), modelField<M>("name", &M::name),
                           modelField<M>("user_type", &M::user_type), modelField<M>("avatar", &M::avatar),
                           modelField<M>("token", &M::token)});
    return fields;
}

// The element type of VNHomeDataModel's list; because it is a derived class, each element's table
// also carries the four base keys, 14 entries in all.
const ModelFields<VNCourseDatasModel> &VNCourseDatasModel::fields()
{
    using M = VNCourseDatasModel;
    static const ModelFields<M> fields = withBaseFields<M>(
        {modelField<M>("lesson_id", &M::lesson_id), modelField<M>("course_name", &M::course_name),
         modelField<M>("teacher_name", &M::teacher_name), modelField<M>("student_name", &M::student_name),
         modelField<M>("avatar", &M::avatar), modelField<M>("start_time", &M::start_time),
         modelField<M>("duration", &M::duration), modelField<M>("live_status", &M::live_status),
         modelField<M>("survey_edit", &M::survey_edit), modelField<M>("playback_status", &M::playback_status)});
    return fields;
}

const ModelFields<VNHomeDataModel> &VNHomeDataModel::fields()
{
    using M = VNHomeDataModel;
    static const ModelFields<M> fields =
        withBaseFields<M>({modelField<M>("list", &M::list), modelField<M>("page_next", &M::page_next)});
    return fields;
}

// The element type of both lists of VNClassFilesDataModel, with no base keys; its five entries
// cover all five members.
const ModelFields<VNClassFileDataModel> &VNClassFileDataModel::fields()
{
    using M = VNClassFileDataModel;
    static const ModelFields<M> fields{
        modelField<M>("id", &M::ID), modelField<M>("img", &M::img), modelField<M>("img_thumb", &M::img_thumb),
        modelField<M>("isSelected", &M::isSelected), modelField<M>("selectedIndex", &M::selectedIndex)};
    return fields;
}

const ModelFields<VNClassFilesDataModel> &VNClassFilesDataModel::fields()
{
    using M = VNClassFilesDataModel;
    static const ModelFields<M> fields = withBaseFields<M>(
        {modelField<M>("teacher_list", &M::teacher_list), modelField<M>("student_list", &M::student_list)});
    return fields;
}

// Thirteen entries: four base keys and nine channel fields; VNSecretKeyManager copies five of
// these members out of a mapped model.
const ModelFields<VNClassDataModel> &VNClassDataModel::fields()
{
    using M = VNClassDataModel;
    static const ModelFields<M> fields = withBaseFields<M>(
        {modelField<M>("channel_key", &M::channel_key), modelField<M>("channel_name", &M::channel_name),
         modelField<M>("signaling_key", &M::signaling_key), modelField<M>("uid", &M::uid),
         modelField<M>("other_uid", &M::other_uid), modelField<M>("start_time", &M::start_time),
         modelField<M>("duration", &M::duration), modelField<M>("countdown", &M::countdown),
         modelField<M>("forceclose", &M::forceclose)});
    return fields;
}

// The element type of VNCustomerDataModel's tel list; a plain class with two entries.
const ModelFields<VNCustomerTel> &VNCustomerTel::fields()
{
    using M = VNCustomerTel;
    static const ModelFields<M> fields{modelField<M>("name", &M::name), modelField<M>("tel", &M::tel)};
    return fields;
}

const ModelFields<VNCustomerTeacherInfo> &VNCustomerTeacherInfo::fields()
{
    using M = VNCustomerTeacherInfo;
    static const ModelFields<M> fields{modelField<M>("name", &M::name), modelField<M>("webchat", &M::webchat),
                                       modelField<M>("img_url", &M::img_url)};
    return fields;
}

// The element type of VNCustomerDataModel's customer list; its customer_list member holds
// VNCustomerTeacherInfo elements, whose table is above.
const ModelFields<VNCustomerTeacher> &VNCustomerTeacher::fields()
{
    using M = VNCustomerTeacher;
    static const ModelFields<M> fields{modelField<M>("auto_open", &M::auto_open),
                                       modelField<M>("customer_region", &M::customer_region),
                                       modelField<M>("customer_list", &M::customer_list)};
    return fields;
}

const ModelFields<VNCustomerDataModel> &VNCustomerDataModel::fields()
{
    using M = VNCustomerDataModel;
    static const ModelFields<M> fields =
        withBaseFields<M>({modelField<M>("tel", &M::tel), modelField<M>("customer", &M::customer)});
    return fields;
}

const ModelFields<VNVideoReplayData> &VNVideoReplayData::fields()
{
    using M = VNVideoReplayData;
    static const ModelFields<M> fields = withBaseFields<M>({modelField<M>("video_url", &M::video_url)});
    return fields;
}

// The element type of VNQuestSingleData's options list.
const ModelFields<VNQuestOptions> &VNQuestOptions::fields()
{
    using M = VNQuestOptions;
    static const ModelFields<M> fields{modelField<M>("option_id", &M::option_id),
                                       modelField<M>("option_content", &M::option_content)};
    return fields;
}

// Seven entries, one for each member, with no base keys; options holds VNQuestOptions elements.
const ModelFields<VNQuestSingleData> &VNQuestSingleData::fields()
{
    using M = VNQuestSingleData;
    static const ModelFields<M> fields{modelField<M>("question_id", &M::question_id),
                                       modelField<M>("name", &M::name),
                                       modelField<M>("type", &M::type),
                                       modelField<M>("options", &M::options),
                                       modelField<M>("answer_content", &M::answer_content),
                                       modelField<M>("content", &M::content),
                                       modelField<M>("isSelectedIndex", &M::isSelectedIndex)};
    return fields;
}

const ModelFields<VNQuestData> &VNQuestData::fields()
{
    using M = VNQuestData;
    static const ModelFields<M> fields =
        withBaseFields<M>({modelField<M>("list", &M::list), modelField<M>("survey", &M::survey)});
    return fields;
}

// Four base keys and six own; the credential keys go into plain text members like any other field.
const ModelFields<VNCloudConfigData> &VNCloudConfigData::fields()
{
    using M = VNCloudConfigData;
    static const ModelFields<M> fields = withBaseFields<M>(
        {modelField<M>("access_key", &M::access_key), modelField<M>("secret_key", &M::secret_key),
         modelField<M>("session_token", &M::session_token), modelField<M>("bucketname", &M::bucketname),
         modelField<M>("objectname", &M::objectname), modelField<M>("id", &M::ID)});
    return fields;
}

// Only the four base keys, from withBaseFields with an empty own list.
const ModelFields<VNAnswerData> &VNAnswerData::fields()
{
    static const ModelFields<VNAnswerData> fields = withBaseFields<VNAnswerData>({});
    return fields;
}
