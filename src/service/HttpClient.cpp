#include "HttpClient.h"

#include "LocalizedStrings.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <utility>

namespace {

const char *const TimedOutProperty = "valdrinTimedOut";
const char *const TooLargeProperty = "valdrinTooLarge";

QString queryText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        if (number == double(qint64(number)))
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::String:
        return value.toString();
    default:
        return {};
    }
}

void appendQueryPairs(QStringList &pairs, const QString &key, const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            appendQueryPairs(pairs, key + u'[' + it.key() + u']', it.value());
        return;
    }
    if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            appendQueryPairs(pairs, key + QStringLiteral("[]"), element);
        return;
    }
    pairs << QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(queryText(value)));
}

bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

// The user sees these texts (a failed sign-in step shows them), so they come from the strings tables; Qt's
// own description goes to the log.
RequestError errorOf(QNetworkReply *reply)
{
    RequestError error;
    error.code = int(reply->error());
    error.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->property(TimedOutProperty).toBool()) {
        error.kind = RequestError::Kind::TimedOut;
        error.code = int(QNetworkReply::TimeoutError);
        error.httpStatus = 0;
        error.localizedDescription = localizedString(QStringLiteral("REQUEST_ERROR_TIMED_OUT"));
    } else if (reply->property(TooLargeProperty).toBool()) {
        error.kind = RequestError::Kind::Network;
        error.code = int(QNetworkReply::UnknownContentError);
        error.localizedDescription = localizedString(QStringLiteral("REQUEST_ERROR_TOO_LARGE"));
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        error.kind = RequestError::Kind::Cancelled;
        error.localizedDescription = localizedString(QStringLiteral("REQUEST_ERROR_CANCELLED"));
    } else if (error.httpStatus != 0 && !isSuccessStatus(error.httpStatus)) {
        // A status outside 200-299, with or without a body.
        error.kind = RequestError::Kind::HttpStatus;
        if (reply->error() == QNetworkReply::NoError)
            error.code = int(QNetworkReply::UnknownServerError);
        error.localizedDescription = localizedString(QStringLiteral("REQUEST_ERROR_HTTP_STATUS")) +
                                     QStringLiteral(" (%1)").arg(error.httpStatus);
    } else {
        // No reply at all, or a good status whose body broke off.
        error.kind = RequestError::Kind::Network;
        error.localizedDescription = localizedString(error.httpStatus != 0 ? QStringLiteral("REQUEST_ERROR_INCOMPLETE")
                                                                           : QStringLiteral("REQUEST_ERROR_NETWORK"));
        // Qt's text may name the URL: never with its user part or query.
        QString detail = reply->errorString();
        detail.replace(reply->url().toString(),
                       reply->url().adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toString());
        qCInfo(lcService).noquote() << "Request failed:" << detail;
    }
    return error;
}

} // namespace

HttpClient::HttpClient(QObject *parent) : QObject(parent)
{
    m_network.setParent(this);
    // Requests carry tokens and passwords: a redirect may lead only back to the same server, never elsewhere.
    m_network.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    // Completions must arrive on the GUI thread, whichever thread made the client.
    if (!parent && QCoreApplication::instance() && thread() != QCoreApplication::instance()->thread())
        moveToThread(QCoreApplication::instance()->thread());
}

HttpClient::~HttpClient()
{
    cancelAll();
}

void HttpClient::setTimeoutInterval(int milliseconds)
{
    m_timeoutMs = milliseconds;
}

bool HttpClient::send(const QString &url, RequestMethod method, const RequestParameters &parameters,
                      RequestSuccessCallback success, RequestFailureCallback failure)
{
    if (method < RequestMethods::Get || method > RequestMethods::Put)
        return false;
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [=, this] { startOnOwnThread(url, method, parameters, success, failure); }, Qt::QueuedConnection);
        return true;
    }
    startOnOwnThread(url, method, parameters, std::move(success), std::move(failure));
    return true;
}

void HttpClient::startOnOwnThread(const QString &url, RequestMethod method, const RequestParameters &parameters,
                                  RequestSuccessCallback success, RequestFailureCallback failure)
{
    const bool inBody = method == RequestMethods::Post || method == RequestMethods::Put;
    QNetworkRequest request(QUrl(inBody || !parameters ? url : urlWithQuery(url, *parameters)));
    QByteArray body;
    if (inBody && parameters) {
        body = QJsonDocument(*parameters).toJson(QJsonDocument::Compact);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }

    QNetworkReply *reply = nullptr;
    switch (method) {
    case RequestMethods::Get:
        reply = m_network.get(request);
        break;
    case RequestMethods::Post:
        reply = m_network.post(request, body);
        break;
    case RequestMethods::Delete:
        reply = m_network.deleteResource(request);
        break;
    default:
        reply = m_network.put(request, body);
        break;
    }
    track(reply, std::move(success), std::move(failure));
}

void HttpClient::track(QNetworkReply *reply, RequestSuccessCallback success, RequestFailureCallback failure)
{
    // Our own timer: the deadline covers the whole request, and it reports a time-out, not a cancellation.
    auto *deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply] {
        reply->setProperty(TimedOutProperty, true);
        reply->abort();
    });
    // A reply larger than any the platform sends is a failure, and is never held in memory whole.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if ((received > MaximumReplyBytes || total > MaximumReplyBytes) &&
            !reply->property(TooLargeProperty).toBool()) {
            reply->setProperty(TooLargeProperty, true);
            reply->abort();
        }
    });
    connect(
        reply, &QNetworkReply::finished, this,
        [this, reply, success = std::move(success), failure = std::move(failure)] { finish(reply, success, failure); });
    m_running.insert(reply, deadline);
    deadline->start(m_timeoutMs);
}

void HttpClient::finish(QNetworkReply *reply, const RequestSuccessCallback &success,
                        const RequestFailureCallback &failure)
{
    if (QTimer *deadline = m_running.take(reply))
        deadline->deleteLater();
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool failed = reply->property(TimedOutProperty).toBool() || reply->property(TooLargeProperty).toBool();
    if (!failed && reply->error() == QNetworkReply::NoError && isSuccessStatus(status)) {
        if (success)
            success(reply->readAll());
        return;
    }
    if (failure)
        failure(errorOf(reply));
}

void HttpClient::cancelAll()
{
    const auto running = std::exchange(m_running, {});
    for (auto it = running.begin(); it != running.end(); ++it) {
        QNetworkReply *reply = it.key();
        delete it.value();
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

QString HttpClient::urlWithQuery(const QString &url, const QJsonObject &parameters)
{
    QStringList pairs;
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        appendQueryPairs(pairs, it.key(), it.value());
    if (pairs.isEmpty())
        return url;
    return url + (url.contains(u'?') ? u'&' : u'?') + pairs.join(u'&');
}

void logRequestPath(const QString &url)
{
    // Neither the query (tokens) nor a user and password in the base URL reach the log. A password that was not
    // encoded may hold '?', '#' or '/', which would end the user part when the text is cut or read on its own; so
    // everything up to the last '@' is left out, however the address reads (the client encodes any '@' of its
    // own parameters).
    const qsizetype schemeEnd = url.indexOf(QStringLiteral("://"));
    const qsizetype at = url.lastIndexOf(u'@');
    QString shown = schemeEnd >= 0 && at > schemeEnd ? url.left(schemeEnd + 3) + url.mid(at + 1) : url;
    if (const qsizetype query = shown.indexOf(u'?'); query >= 0)
        shown.truncate(query);
    qCInfo(lcService).noquote() << QStringLiteral("Request path:") + shown;
}
