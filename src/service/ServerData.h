#pragma once

// Owner: the GUI thread. The single instances may be asked for first from any thread; requests and
// completions belong to the GUI thread.

#include "HttpTransport.h"
#include "RequestTypes.h"

// A second request transport, set up like VNRequestModel, without the connection question and without the
// preparation step. LogData derives from it.
class ServerData : public HttpTransport
{
public:
    // The one ServerData instance (never released). LogData has its own, see LogData::defaultLogData().
    static ServerData *sharedInstance();

    // Logs "Request path:<url without query>" and sends as VNRequestModel::requestWithPath does; a method code
    // outside 0-3 sends nothing and calls no callback.
    void requestWithPath(const QString &path, RequestMethod method, const RequestParameters &parameters,
                         RequestSuccessCallback success, RequestFailureCallback failure);
};
