#pragma once

// Owner: the GUI thread. The asynchronous and log requests are sent from the GUI thread and complete there.
// synRequestWithUrl() is for worker threads only: it blocks its caller (never the GUI thread, whose event loop
// completes the request) for at most the request's time-out plus a margin, and calls back on that thread.

#include "HttpClient.h"
#include "RequestTypes.h"
#include "VNReplyModels.h"
#include "VNRequestModel.h"

#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The failure of a request: the transport's error, or nothing when the reply itself refused or was unreadable.
using EnvelopeFailureCallback = std::function<void(const std::optional<RequestError> &error)>;
// The reply's "data" mapped into the requested model class; null when "data" was not an object.
template <class Model> using EnvelopeSuccessCallback = std::function<void(std::shared_ptr<Model> model)>;
using SuccessMessageCallback = std::function<void(const QString &message)>;

// The request path of the account service: it adds the fixed parameters ("ver", "app", "token") to every
// request, sends it through a transport of its own (so cancelling its requests never touches the classroom's),
// renews the stored token from the reply, dispatches on the reply's "code" (0 success, 2 forced sign-out, any
// other refusal) and maps "data" into the caller's model class. An unreadable reply and an HTTP status outside
// 200-299 are failures.
class VNHttpClient
{
public:
    static constexpr int SynchronousTimeoutMs = 10000;
    // How much longer than its own time-out the caller of a synchronous request waits at the most.
    static constexpr int SynchronousWaitMarginMs = 2000;

    static VNHttpClient *sharedInstance();
    VNHttpClient(const VNHttpClient &) = delete;
    VNHttpClient &operator=(const VNHttpClient &) = delete;

    // Sends the request (nullopt parameters: only the fixed ones) and returns. Exactly one callback runs later,
    // unless the request is cancelled. isMustToken changes nothing: the token field is always sent.
    template <class Model>
    void initWithUrl(const QString &url, const RequestParameters &parameters, RequestMethod method, bool isMustToken,
                     EnvelopeSuccessCallback<Model> success, EnvelopeFailureCallback failure)
    {
        Q_UNUSED(isMustToken)
        send(
            url, parameters, method, std::is_same_v<Model, VNClassDataModel>,
            [success = std::move(success)](const QJsonValue &data) {
                if (success)
                    success(mapModel<Model>(data));
            },
            std::move(failure));
    }

    // Sends a report whose reply is never read; no callback is ever called.
    void initWithUrlForLog(const QString &url, const RequestParameters &parameters, RequestMethod method);

    // POSTs only the fixed parameters and waits for the reply: success with the mapped "data" of a readable
    // reply (its "code" is not looked at), failure with no error when no readable reply arrived within the
    // time-out, or when called on the GUI thread. The callback runs on the calling thread.
    template <class Model>
    void synRequestWithUrl(const QString &url, bool isMustToken, EnvelopeSuccessCallback<Model> success,
                           EnvelopeFailureCallback failure)
    {
        Q_UNUSED(isMustToken)
        const std::optional<QJsonValue> data = synchronousData(url);
        if (!data) {
            if (failure)
                failure(std::nullopt);
        } else if (success) {
            success(mapModel<Model>(*data));
        }
    }

    // The parameters with "ver", "app" and "token" set (replacing the caller's keys of these names).
    static QJsonObject fixedParameters(QJsonObject parameters);
    // The message display of a refusal; code 2 signs the user out.
    void responseStatusCodeException(qint64 code, const QString &msg);

    // A callback for the success message of a request: it belongs to the latest request sent while that one is
    // running (else to the next one sent), and runs once, when that request's reply has code 0.
    void didSuccessMsg(SuccessMessageCallback callback) { setBlockSuccessMsg(std::move(callback)); }
    void setBlockSuccessMsg(SuccessMessageCallback callback);
    SuccessMessageCallback blockSuccessMsg() const;

    void updateTokenToLatest(const QString &token);
    // Aborts this client's running asynchronous requests; their callbacks are not called.
    void cancleAllHttpRequestOperations();
    bool isRequestValid() const { return true; }

    VNRequestModel &transport() { return m_transport; }
    // The synchronous request's own time-out; tests shorten it.
    void setSynchronousTimeoutMs(int milliseconds);

private:
    struct PendingRequest
    {
        SuccessMessageCallback successMessage;
        // Set once the reply or the failure has arrived: a message set after that belongs to the next request.
        bool answered = false;
    };
    // The latest request sent while it still waits for its reply; null otherwise.
    std::shared_ptr<PendingRequest> waitingLatest() const;
    using DataHandler = std::function<void(const QJsonValue &data)>;

    VNHttpClient();
    void send(const QString &url, const RequestParameters &parameters, RequestMethod method, bool classAccess,
              DataHandler success, EnvelopeFailureCallback failure);
    void handleReply(const QByteArray &reply, PendingRequest &request, bool classAccess, const DataHandler &success,
                     const EnvelopeFailureCallback &failure);
    std::optional<QJsonValue> synchronousData(const QString &url);

    VNRequestModel m_transport;
    HttpClient m_synchronous;
    std::weak_ptr<PendingRequest> m_latest;
    SuccessMessageCallback m_unclaimedMessage;
};
