#include "HttpClient.h"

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

RequestError errorOf(QNetworkReply *reply)
{
    RequestError error;
    error.code = int(reply->error());
    error.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->property(TimedOutProperty).toBool()) {
        error.kind = RequestError::Kind::TimedOut;
        error.code = int(QNetworkReply::TimeoutError);
        error.httpStatus = 0;
        error.localizedDescription = QStringLiteral("The request timed out.");
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        error.kind = RequestError::Kind::Cancelled;
        error.localizedDescription = QStringLiteral("cancelled");
    } else if (error.httpStatus != 0) {
        // A status outside 200-299, with or without a body.
        error.kind = RequestError::Kind::HttpStatus;
        if (reply->error() == QNetworkReply::NoError)
            error.code = int(QNetworkReply::UnknownServerError);
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toLower();
        error.localizedDescription = QStringLiteral("Request failed: %1 (%2)")
                                         .arg(reason.isEmpty() ? QStringLiteral("error") : reason)
                                         .arg(error.httpStatus);
    } else {
        error.kind = RequestError::Kind::Network;
        error.localizedDescription = reply->errorString();
    }
    return error;
}

} // namespace

HttpClient::HttpClient(QObject *parent) : QObject(parent)
{
    m_network.setParent(this);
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
    const bool timedOut = reply->property(TimedOutProperty).toBool();
    if (!timedOut && reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299) {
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
    const qsizetype query = url.indexOf(u'?');
    qCInfo(lcService).noquote() << QStringLiteral("Request path:") + (query < 0 ? url : url.left(query));
}
