/*
 * Builds and sends each account-service request through the shared envelope client, turning its
 * typed handlers into the boolean callbacks the header describes. Arguments pass through text()
 * and parametersUntilNull() to form the JSON body. post() hands the URL, body and handlers to the
 * client, and postForModel() and postForResult() wrap the two common callback shapes. The stored
 * user type picks teacher or student paths through isTeacher() and byIdentity(). initConfigGet()
 * alone runs synchronously, and it uses onGuiThread() to reach the GUI-thread stores from its
 * worker thread.
 */
#include "VNApiModel.h"

#include "LocalizedStrings.h"
#include "Logging.h"
#include "VNAccount.h"
#include "VNConfigManager.h"
#include "VNHttpClient.h"
#include "VNSecretKeyManager.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <initializer_list>

namespace {

// One argument under its JSON key; an undefined or null value is a null argument.
struct Parameter
{
    const char *key;
    QJsonValue value;
};

// A null QString becomes Undefined, which stops parametersUntilNull(); an empty but non-null text
// is sent as "". So text(QString()) ends the list, while text(QStringLiteral("")) does not.
QJsonValue text(const QString &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(value);
}

// The arguments up to the first null one.
QJsonObject parametersUntilNull(std::initializer_list<Parameter> parameters)
{
    QJsonObject object;
    for (const Parameter &parameter : parameters) {
        // Stops at the first missing argument instead of skipping it, so every later key is
        // dropped too. With account "a" and a null password the body is {"account":"a"}; with a
        // null account it is empty even when the password is set.
        if (parameter.value.isUndefined() || parameter.value.isNull())
            break;
        object.insert(QString::fromLatin1(parameter.key), parameter.value);
    }
    return object;
}

bool isTeacher()
{
    // A user type that was never saved is read as the empty text here. So only a stored type whose
    // leading integer is 1 takes the teacher paths; anything else, including having no sign-in,
    // takes the student paths.
    return leadingInteger(VNAccount::getUserIdentity().value_or(QString())) == 1;
}

QString byIdentity(bool teacher, const char *teacherPath, const char *studentPath)
{
    return VNApiModel::urlOf(QString::fromLatin1(teacher ? teacherPath : studentPath));
}

// Sends one request and reports the outcome through success and failure handlers.
template <class Model>
void post(const QString &url, const RequestParameters &parameters, bool isMustToken,
          std::function<void(std::shared_ptr<Model>)> success, std::function<void()> failure)
{
    // The client's error value is dropped here, because failure() takes no arguments; callers
    // learn only that the request failed.
    VNHttpClient::sharedInstance()->initWithUrl<Model>(
        url, parameters, RequestMethods::Post, isMustToken, std::move(success),
        [failure = std::move(failure)](const std::optional<RequestError> &) { failure(); });
}

// The common shape: YES with the model, or NO with null.
template <class Model>
void postForModel(const QString &url, const RequestParameters &parameters,
                  const VNApiModel::ModelCallback<Model> &block)
{
    post<Model>(
        url, parameters, true,
        [block](std::shared_ptr<Model> model) {
            if (block)
                block(true, std::move(model));
        },
        [block] {
            if (block)
                block(false, nullptr);
        });
}

void postForResult(const QString &url, const RequestParameters &parameters, const VNApiModel::ResultCallback &block,
                   std::function<void()> onSuccess = {})
{
    // VNPlainObject serves as the model type when only success matters; the decoded reply is
    // ignored.
    post<VNPlainObject>(
        url, parameters, true,
        [block, onSuccess](const std::shared_ptr<VNPlainObject> &) {
            // onSuccess runs before block(true), so the caller's callback already sees the store
            // change, such as the emptied account after sign-out.
            if (onSuccess)
                onSuccess();
            if (block)
                block(true);
        },
        [block] {
            if (block)
                block(false);
        });
}

// Runs the work on the GUI thread and waits for it, for a bounded time: a GUI thread that is itself waiting for
// this one must not hold both for ever. False when it did not run in time (it may still run later).
bool onGuiThread(std::function<void()> work)
{
    QObject *application = QCoreApplication::instance();
    // Without an application object there is no event loop to post to. On the GUI thread, posting
    // and then waiting would block the very loop that must run the work. In both cases the work
    // runs inline.
    if (!application || QThread::currentThread() == application->thread()) {
        work();
        return true;
    }
    // The semaphore is shared with the queued lambda, so a release that comes after tryAcquire has
    // given up still touches live memory.
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        application,
        [work = std::move(work), done] {
            work();
            done->release();
        },
        Qt::QueuedConnection);
    // Waits only SynchronousWaitMarginMs, not a request time-out, because only the hop to the GUI
    // thread is being waited for.
    return done->tryAcquire(1, VNHttpClient::SynchronousWaitMarginMs);
}

} // namespace

QString VNApiModel::urlOf(const QString &path)
{
    // Reads the cached property, not storage, so a newly stored host takes effect only after
    // initConfigInformation() refills it.
    return VNConfigManager::shareInstance()->apiHost() + path;
}

void VNApiModel::initConfigGet(const ModelCallback<VNSetConfigData> &block)
{
    const auto failed = [block] {
        if (block)
            block(false, nullptr);
    };
    // The stores belong to the GUI thread: the host is read and the reply stored there.
    auto url = std::make_shared<QString>();
    // url is shared for the same reason as the semaphore: if the posted lambda runs after the wait
    // failed, it writes into a string that is still alive. Failing here sends no request at all.
    if (!onGuiThread([url] { *url = urlOf(QStringLiteral("init/getConfig")); }))
        return failed();
    VNHttpClient::sharedInstance()->synRequestWithUrl<VNSetConfigData>(
        *url, false,
        [block](const std::shared_ptr<VNSetConfigData> &config) {
            // A late store is only logged; the caller still gets the configuration as a success.
            if (!onGuiThread([config] { VNConfigManager::shareInstance()->saveConfigInfo(config); }))
                qCWarning(lcService) << "the configuration is stored later: the GUI thread is busy";
            if (block)
                block(true, config);
        },
        [failed](const std::optional<RequestError> &) { failed(); });
}

void VNApiModel::loginSystem(const QString &account, const QString &psd, const ResultCallback &block)
{
    // isMustToken is false here, since no token exists before sign-in.
    post<VNLoginDataModel>(
        urlOf(QStringLiteral("user/login")), parametersUntilNull({{"account", text(account)}, {"password", text(psd)}}),
        false,
        [account, block](const std::shared_ptr<VNLoginDataModel> &model) {
            // A success reply with no decodable model counts as a failure and stores nothing. The
            // account name is saved only together with the account info, and after it.
            if (model) {
                VNAccount::saveAccountInfo(model);
                VNAccount::saveLatestLoginAccount(account);
            }
            if (block)
                block(model != nullptr);
        },
        [block] {
            if (block)
                block(false);
        });
}

void VNApiModel::logoutSystem(const ResultCallback &block)
{
    // There are no parameters, but the client still adds its fixed ones, including the current
    // token. The token is therefore sent before removeUserAllInfo() empties the store on success.
    postForResult(urlOf(QStringLiteral("user/logout")), std::nullopt, block, [] { VNAccount::removeUserAllInfo(); });
}

void VNApiModel::getHomeCourseData(const QString &userType, const ListCallback<VNCourseDatasModel> &block)
{
    post<VNHomeDataModel>(
        byIdentity(leadingInteger(userType) == 1, "lesson/tcourseIndex", "lesson/scourseIndex"), std::nullopt, true,
        [block](const std::shared_ptr<VNHomeDataModel> &model) {
            if (block)
                block(true, model ? model->list : std::nullopt);
        },
        [block] {
            if (block)
                block(false, std::nullopt);
        });
}

void VNApiModel::getCourseListData(const QJsonValue &, qint64, const QJsonValue &, const ResultCallback &) {}

void VNApiModel::getLessonList(const QString &lessonId, const FilesCallback &block)
{
    post<VNClassFilesDataModel>(
        urlOf(QStringLiteral("Attachment/getList")), parametersUntilNull({{"lesson_id", text(lessonId)}}), true,
        [block](const std::shared_ptr<VNClassFilesDataModel> &model) {
            if (block)
                block(true, model ? model->teacher_list : std::nullopt, model ? model->student_list : std::nullopt);
        },
        [block] {
            if (block)
                block(false, std::nullopt, std::nullopt);
        });
}

void VNApiModel::removeLessonFiles(const QString &lessonId, const QJsonValue &fileIds, const ResultCallback &block)
{
    postForResult(urlOf(QStringLiteral("Attachment/move")),
                  parametersUntilNull({{"lesson_id", text(lessonId)}, {"ids", fileIds}}), block);
}

void VNApiModel::joinClaseeRoom(const QString &lessonId, const QString &accessTime,
                                const ModelCallback<VNClassDataModel> &block)
{
    post<VNClassDataModel>(
        byIdentity(isTeacher(), "lesson/teacherAccess", "lesson/studentAccess"),
        parametersUntilNull({{"lesson_id", text(lessonId)}, {"access_time", text(accessTime)}}), true,
        [block](const std::shared_ptr<VNClassDataModel> &model) {
            // The key store is updated before the caller's callback runs, and it is given the
            // model even when that model is null.
            VNSecretKeyManager::shareManager()->updateVNSKeys(model);
            if (block)
                block(true, model);
        },
        [block] {
            if (block)
                block(false, nullptr);
        });
}

void VNApiModel::getCustomerInfo(const ModelCallback<VNCustomerDataModel> &block)
{
    postForModel<VNCustomerDataModel>(urlOf(QStringLiteral("customer/index")), std::nullopt, block);
}

void VNApiModel::getVideoReplay(const QString &lessonId, const ModelCallback<VNVideoReplayData> &block)
{
    postForModel<VNVideoReplayData>(urlOf(QStringLiteral("lesson/replay")),
                                    parametersUntilNull({{"lesson_id", text(lessonId)}}), block);
}

void VNApiModel::getQuestInfo(const QString &lessonId, const ModelCallback<VNQuestData> &block)
{
    postForModel<VNQuestData>(byIdentity(isTeacher(), "survey/tquestionList", "survey/squestionList"),
                              parametersUntilNull({{"lesson_id", text(lessonId)}}), block);
}

void VNApiModel::commitQuestAnswer(const QString &, const QJsonValue &answers, const ResultCallback &block)
{
    // A null or undefined answers value sends an empty body, apart from the client's fixed fields.
    postForResult(byIdentity(isTeacher(), "survey/submitTeacher", "survey/submitStudent"),
                  parametersUntilNull({{"answer_json", answers}}), block);
    // The reply's success message is not shown; this request's own reply consumes it.
    VNHttpClient::sharedInstance()->setBlockSuccessMsg([](const QString &) {});
}

void VNApiModel::getTeacherAppraise(const QString &lessonId, const ModelCallback<VNQuestData> &block)
{
    postForModel<VNQuestData>(urlOf(QStringLiteral("survey/teacherSurvey")),
                              parametersUntilNull({{"lesson_id", text(lessonId)}}), block);
}

void VNApiModel::getUploadConfigInfo(const QString &lessonId, const ModelCallback<VNCloudConfigData> &block)
{
    postForModel<VNCloudConfigData>(urlOf(QStringLiteral("Attachment/getUploadConf")),
                                    parametersUntilNull({{"lesson_id", text(lessonId)}}), block);
}

void VNApiModel::getUploadSuccess(const QString &lessonId, const QString &attachmentId, const QString &fileExt,
                                  const QString &angle, const ModelCallback<VNClassFileDataModel> &block)
{
    // The body stops at the first null argument. For example, a null fileExt sends only lesson_id
    // and attachment_id, and angle is dropped even when it is given.
    postForModel<VNClassFileDataModel>(urlOf(QStringLiteral("Attachment/uploadSuccess")),
                                       parametersUntilNull({{"lesson_id", text(lessonId)},
                                                            {"attachment_id", text(attachmentId)},
                                                            {"fileext", text(fileExt)},
                                                            {"angle", text(angle)}}),
                                       block);
}

void VNApiModel::rtcUserStatusLog(const QString &lessonId, const QString &targetUid, const QString &uploadUid,
                                  qint64 action, const ResultCallback &)
{
    static const char *const actions[] = {"enter", "exit", "neterr"};
    // The index is checked against the table's three entries. Action 1 gives "exit"; action 5 or
    // -1 gives the empty text, which is not null and so is still sent under "action".
    const QString actionText = action >= 0 && action <= 2 ? QString::fromLatin1(actions[action]) : QStringLiteral("");
    // No handlers are passed to the transport, so neither the reply nor a failure is acted on.
    VNHttpClient::sharedInstance()->initWithUrlForLog(urlOf(QStringLiteral("log/rtcLog")),
                                                      parametersUntilNull({{"lesson_id", text(lessonId)},
                                                                           {"target_uid", text(targetUid)},
                                                                           {"upload_uid", text(uploadUid)},
                                                                           {"action", actionText}}),
                                                      RequestMethods::Post);
}
