#pragma once

// Owner: the GUI thread, except initConfigGet(), which belongs on a worker thread (see there).

#include "VNReplyModels.h"

#include <QJsonValue>
#include <QString>
#include <functional>
#include <memory>

// The requests of the account service, one operation each. Every URL is the configured API host followed by
// the endpoint's path; arguments go under fixed JSON keys, and the parameters end at the first null argument
// (that key and all after it are left out). The callbacks run on the GUI thread; their first argument is
// true for success (a reply with code 0) and false for any failure, whose error is not passed on.
class VNApiModel
{
public:
    VNApiModel() = delete;

    using ResultCallback = std::function<void(bool success)>;
    template <class Model> using ModelCallback = std::function<void(bool success, std::shared_ptr<Model> model)>;
    template <class Element> using ListCallback = std::function<void(bool success, ModelList<Element> list)>;
    using FilesCallback = std::function<void(bool success, ModelList<VNClassFileDataModel> teacherList,
                                             ModelList<VNClassFileDataModel> studentList)>;

    // Fetches the client configuration synchronously and stores it. Call it on a worker thread: it holds that
    // thread until the reply or the time-out, stores the configuration on the GUI thread, and then calls back on
    // the calling thread.
    static void initConfigGet(const ModelCallback<VNSetConfigData> &block);
    // Signs in; on success stores the account and the account name.
    static void loginSystem(const QString &account, const QString &psd, const ResultCallback &block);
    // Signs out; on success empties the stored account, on failure leaves it.
    static void logoutSystem(const ResultCallback &block);
    // The course index of the user type ("1" teacher, anything else student).
    static void getHomeCourseData(const QString &userType, const ListCallback<VNCourseDatasModel> &block);
    // Sends nothing and never calls back.
    static void getCourseListData(const QJsonValue &object, qint64 page, const QJsonValue &condition,
                                  const ResultCallback &block);
    static void getLessonList(const QString &lessonId, const FilesCallback &block);
    // The file IDs are sent unchanged.
    static void removeLessonFiles(const QString &lessonId, const QJsonValue &fileIds, const ResultCallback &block);
    // Class access by the stored user type; on success the channel data goes to the key store.
    static void joinClaseeRoom(const QString &lessonId, const QString &accessTime,
                               const ModelCallback<VNClassDataModel> &block);
    static void getCustomerInfo(const ModelCallback<VNCustomerDataModel> &block);
    static void getVideoReplay(const QString &lessonId, const ModelCallback<VNVideoReplayData> &block);
    static void getQuestInfo(const QString &lessonId, const ModelCallback<VNQuestData> &block);
    // The lesson ID is not sent; the answers are sent unchanged.
    static void commitQuestAnswer(const QString &lessonId, const QJsonValue &answers, const ResultCallback &block);
    static void getTeacherAppraise(const QString &lessonId, const ModelCallback<VNQuestData> &block);
    static void getUploadConfigInfo(const QString &lessonId, const ModelCallback<VNCloudConfigData> &block);
    static void getUploadSuccess(const QString &lessonId, const QString &attachmentId, const QString &fileExt,
                                 const QString &angle, const ModelCallback<VNClassFileDataModel> &block);
    // A send-only report: action 0 "enter", 1 "exit", 2 "neterr", any other the empty text. The reply is not
    // read and the callback is never called.
    static void rtcUserStatusLog(const QString &lessonId, const QString &targetUid, const QString &uploadUid,
                                 qint64 action, const ResultCallback &block);

    // The configured API host followed by the path.
    static QString urlOf(const QString &path);
};
