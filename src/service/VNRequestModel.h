#pragma once

// Owner: the GUI thread. sharedInstance() may be called first from any thread; requests and completions
// belong to the GUI thread.

#include "HttpTransport.h"
#include "RequestTypes.h"

// The transport of the platform API requests: it sends one request to an absolute URL and hands the raw reply
// (status 200-299) or the error to the caller's callbacks, on the GUI thread. It never reads the reply.
class VNRequestModel : public HttpTransport
{
public:
    // The one process-wide transport (never released).
    static VNRequestModel *sharedInstance();

    // Logs "Request path:<url without query>", then, when a connection is available, runs prepareExecute (even
    // for an unknown method code) and sends the request by its method code: 0 GET, 1 POST, 2 DELETE, 3 PUT.
    // POST and PUT carry the parameters as a JSON body ("Content-Type: application/json"; no parameters, no
    // body); GET and DELETE put them in the query string. Any other code sends nothing and calls no callback.
    // Each request sent ends in exactly one of success (raw body) or failure; empty callbacks are skipped.
    // A request that has not completed after manager()->timeoutInterval() (15 s) fails as TimedOut.
    void requestWithPath(const QString &path, RequestMethod method, const RequestParameters &parameters,
                         const RequestPrepareCallback &prepareExecute, RequestSuccessCallback success,
                         RequestFailureCallback failure);

    // Always true: no connection test is made before a request.
    virtual bool isConnectionAvailable();
    // The no-connection message. The progress message it would show displays nothing on this platform.
    void showExceptionDialog();
};
