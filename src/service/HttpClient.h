#pragma once

// Owner: the GUI thread. The client lives on the application's thread (it moves itself there when made
// elsewhere); every completion callback runs on that thread.

#include "RequestTypes.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>

class QNetworkReply;
class QTimer;

// The HTTP client under the request transports: absolute URLs only, JSON request bodies for POST and PUT,
// parameters in the query string for GET and DELETE, raw reply bytes, success only for a status of 200-299 with
// a complete body of at most MaximumReplyBytes, and one total deadline per request that fails the request as a
// time-out.
class HttpClient : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 15000;
    // A reply body larger than this fails the request.
    static constexpr qint64 MaximumReplyBytes = 1024 * 1024;

    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // The deadline of requests started from now on. Tests shorten it.
    void setTimeoutInterval(int milliseconds);
    int timeoutInterval() const { return m_timeoutMs; }

    // Sends one request by its method code. Returns false, sending nothing, for a code outside 0-3.
    // Exactly one of the callbacks (when not empty) runs later for every request sent.
    bool send(const QString &url, RequestMethod method, const RequestParameters &parameters,
              RequestSuccessCallback success, RequestFailureCallback failure);

    // Aborts every request of this client still running; their callbacks are never called.
    void cancelAll();
    int runningCount() const { return int(m_running.size()); }

    // The URL with the parameters added to its query string (nested values in the key[sub]=value form).
    static QString urlWithQuery(const QString &url, const QJsonObject &parameters);

private:
    void startOnOwnThread(const QString &url, RequestMethod method, const RequestParameters &parameters,
                          RequestSuccessCallback success, RequestFailureCallback failure);
    void track(QNetworkReply *reply, RequestSuccessCallback success, RequestFailureCallback failure);
    void finish(QNetworkReply *reply, const RequestSuccessCallback &success, const RequestFailureCallback &failure);

    QNetworkAccessManager m_network;
    QHash<QNetworkReply *, QTimer *> m_running;
    int m_timeoutMs = DefaultTimeoutMs;
};

// Writes "Request path:<url>" to the log, without the URL's query string (it may carry tokens) and without a
// user and password in it.
void logRequestPath(const QString &url);
