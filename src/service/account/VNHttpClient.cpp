/*
 * Sends account-service requests with the fixed version, app and token fields, unwraps each reply
 * envelope and routes it to the success or failure handlers. send() records the newest request so
 * that a success-message handler set after sending can attach to it. handleReply() renews the
 * token, reacts to refusal codes, stores the class-join time and then passes the data value on.
 * synchronousData() starts its request on the GUI thread and blocks the calling worker thread
 * until the reply arrives or the wait ends.
 */
#include "VNHttpClient.h"

#include "CommonRequestField.h"
#include "Logging.h"
#include "ReplyEnvelope.h"
#include "VNAccount.h"
#include "VNCommonModel.h"
#include "VNTools.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

namespace {

const QString UnknownError = QStringLiteral("未知错误");
const QString NetworkError = QStringLiteral("网络连接错误");
const QString FailedIcon = QStringLiteral("hud_failed_icon");

QString messageOf(const QJsonObject &envelope)
{
    const QJsonValue message = envelope.value(QStringLiteral("msg"));
    // A missing or non-string msg falls back to the UnknownError text.
    return message.isString() ? message.toString() : UnknownError;
}

bool isUsableToken(const QJsonValue &token)
{
    // Only a non-empty string other than "<null>" is accepted. A number or a null token is
    // ignored, and the stored token stays.
    return token.isString() && !token.toString().isEmpty() && token.toString() != QLatin1String("<null>");
}

} // namespace

VNHttpClient::VNHttpClient()
{
    m_synchronous.setTimeoutInterval(SynchronousTimeoutMs);
}

VNHttpClient *VNHttpClient::sharedInstance()
{
    static VNHttpClient *const instance = new VNHttpClient;
    return instance;
}

void VNHttpClient::setSynchronousTimeoutMs(int milliseconds)
{
    m_synchronous.setTimeoutInterval(milliseconds);
}

QJsonObject VNHttpClient::fixedParameters(QJsonObject parameters)
{
    // These are inserted after the caller's keys, so a caller's ver, app or token key is
    // overwritten. A token that was never saved is sent as the empty text.
    parameters.insert(QStringLiteral("ver"), applicationShortVersion());
    parameters.insert(QStringLiteral("app"), QStringLiteral("cn_s"));
    const std::optional<QString> token = VNAccount::getToken();
    parameters.insert(QStringLiteral("token"), token.value_or(QString()));
    return parameters;
}

void VNHttpClient::send(const QString &url, const RequestParameters &parameters, RequestMethod method, bool classAccess,
                        DataHandler success, EnvelopeFailureCallback failure)
{
    auto request = std::make_shared<PendingRequest>();
    // A handler set while no request was waiting is claimed by this request and cleared, so it can
    // fire at most once.
    request->successMessage = std::exchange(m_unclaimedMessage, {});
    // Only a weak pointer is kept; the transport's handlers own the request.
    m_latest = request;
    m_transport.requestWithPath(
        url, method, fixedParameters(parameters.value_or(QJsonObject())), {},
        [this, request, classAccess, success, failure](const QByteArray &reply) {
            handleReply(reply, *request, classAccess, success, failure);
        },
        [request, failure](const RequestError &error) {
            // Marking the request answered stops setBlockSuccessMsg() from attaching to a request
            // that can no longer fire. Its pending message is dropped.
            request->answered = true;
            request->successMessage = {};
            VNTools::showHudIcon(QString(), NetworkError);
            if (failure)
                failure(error);
        });
}

void VNHttpClient::handleReply(const QByteArray &reply, PendingRequest &request, bool classAccess,
                               const DataHandler &success, const EnvelopeFailureCallback &failure)
{
    request.answered = true;
    const ReplyEnvelope envelope = readReplyEnvelope(reply);
    if (envelope.status == ReplyEnvelope::Status::Unreadable) {
        VNTools::showHudIcon(FailedIcon, UnknownError);
        if (failure)
            failure(std::nullopt);
        return;
    }
    const QJsonObject top = envelope.parsed.toObject();
    // A renewed token counts whatever the code: a forced sign-out then clears it again.
    const QJsonValue token = top.value(QStringLiteral("token"));
    // The token is saved before the refusal check. With code 2, the new token is therefore stored
    // and then emptied again by the forced sign-out.
    if (isUsableToken(token))
        updateTokenToLatest(token.toString());

    if (envelope.status == ReplyEnvelope::Status::Refused) {
        request.successMessage = {};
        responseStatusCodeException(envelope.code, messageOf(top));
        if (failure)
            failure(std::nullopt);
        return;
    }
    if (classAccess) {
        const QJsonValue time = top.value(QStringLiteral("time"));
        // An absent or null time is stored as a null text; any other JSON value is converted with
        // ReplyValues::toText.
        VNAccount::saveUserJoinClassTime(time.isUndefined() || time.isNull() ? QString() : ReplyValues::toText(time));
    }
    // exchange takes the handler and clears it, so a later reply finds none. It runs before
    // success, so the message comes before the data handler.
    if (const SuccessMessageCallback message = std::exchange(request.successMessage, {}))
        message(messageOf(top));
    if (success)
        success(top.value(QStringLiteral("data")));
}

void VNHttpClient::responseStatusCodeException(qint64 code, const QString &msg)
{
    // Code 3 shows the message with the failed icon, code 2 signs out without a message, and any
    // other refusal shows the message without an icon.
    if (code == 3)
        VNTools::showHudIcon(FailedIcon, msg);
    else if (code == 2)
        VNCommonModel::removeUserAllDataAndOperation();
    else
        VNTools::showHudIcon(QString(), msg);
}

void VNHttpClient::initWithUrlForLog(const QString &url, const RequestParameters &parameters, RequestMethod method)
{
    m_transport.requestWithPath(url, method, fixedParameters(parameters.value_or(QJsonObject())), {}, {}, {});
}

std::shared_ptr<VNHttpClient::PendingRequest> VNHttpClient::waitingLatest() const
{
    // The transport keeps a finished request's handlers until its reply object is deleted, so a live pointer
    // alone does not mean the request still waits.
    auto latest = m_latest.lock();
    // For example, a request whose reply has arrived but whose handlers are still alive counts as
    // answered. A new handler then goes to m_unclaimedMessage and waits for the next send.
    return latest && !latest->answered ? latest : nullptr;
}

void VNHttpClient::setBlockSuccessMsg(SuccessMessageCallback callback)
{
    if (const auto latest = waitingLatest())
        latest->successMessage = std::move(callback);
    else
        m_unclaimedMessage = std::move(callback);
}

SuccessMessageCallback VNHttpClient::blockSuccessMsg() const
{
    if (const auto latest = waitingLatest())
        return latest->successMessage;
    return m_unclaimedMessage;
}

void VNHttpClient::updateTokenToLatest(const QString &token)
{
    VNCommonModel::updateFailureToken(token);
}

void VNHttpClient::cancleAllHttpRequestOperations()
{
    m_transport.cancleAllHttpRequestOperations();
}

std::optional<QJsonValue> VNHttpClient::synchronousData(const QString &url)
{
    // The reply completes on the GUI thread's event loop: waiting there would wait for ever.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        qCWarning(lcService) << "a synchronous request was refused on the GUI thread";
        return std::nullopt;
    }
    struct Outcome
    {
        QSemaphore done;
        std::optional<QJsonValue> data;
    };
    // The outcome is shared with the reply handlers, so a reply that arrives after the wait gave
    // up still writes into live memory.
    auto outcome = std::make_shared<Outcome>();
    logRequestPath(url);
    // The stored token belongs to the GUI thread: the fixed parameters are read there, where the request starts.
    QMetaObject::invokeMethod(
        &m_synchronous,
        [this, url, outcome] {
            m_synchronous.send(
                url, RequestMethods::Post, fixedParameters(QJsonObject()),
                [outcome](const QByteArray &reply) {
                    const ReplyEnvelope envelope = readReplyEnvelope(reply);
                    // data is set only when the envelope is readable. An unreadable reply or a
                    // transport error leaves it nullopt, which the caller gets back.
                    if (envelope.status != ReplyEnvelope::Status::Unreadable)
                        outcome->data = envelope.parsed.toObject().value(QStringLiteral("data"));
                    outcome->done.release();
                },
                [outcome](const RequestError &) { outcome->done.release(); });
        },
        Qt::QueuedConnection);
    // The request's own deadline ends it; the margin only guards against a GUI thread that never gets to it.
    if (!outcome->done.tryAcquire(1, m_synchronous.timeoutInterval() + SynchronousWaitMarginMs))
        return std::nullopt;
    return outcome->data;
}
