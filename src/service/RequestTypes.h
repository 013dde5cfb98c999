#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

// The method code of a request transport: 0 GET, 1 POST, 2 DELETE, 3 PUT. Any other value sends nothing and
// calls no callback.
using RequestMethod = qint64;

namespace RequestMethods {
constexpr RequestMethod Get = 0;
constexpr RequestMethod Post = 1;
constexpr RequestMethod Delete = 2;
constexpr RequestMethod Put = 3;
} // namespace RequestMethods

// Why a request failed. A time-out (the transport's own total deadline) is told apart from a cancellation.
struct RequestError
{
    enum class Kind
    {
        Invalid = 0,
        Network,    // no connection, refused, host not found, TLS failure, ...
        TimedOut,   // the request did not complete within the transport's deadline
        Cancelled,  // aborted by something other than the deadline
        HttpStatus, // a reply arrived with a status outside 200-299
    };

    Kind kind = Kind::Invalid;
    int code = 0;       // the QNetworkReply::NetworkError value
    int httpStatus = 0; // the reply's HTTP status, 0 when none arrived
    QString localizedDescription;
};

// The parameters of a request; std::nullopt is "no parameters" (no body for POST and PUT).
using RequestParameters = std::optional<QJsonObject>;

// Run just before the request is sent. May be empty.
using RequestPrepareCallback = std::function<void()>;
// The reply body exactly as received (possibly empty) for an HTTP status of 200-299. May be empty.
using RequestSuccessCallback = std::function<void(const QByteArray &reply)>;
// Every other outcome. May be empty.
using RequestFailureCallback = std::function<void(const RequestError &error)>;
