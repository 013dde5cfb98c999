/*
 * Supplies the process-wide ServerData and forwards each request to the shared HTTP manager after
 * logging its path, without a connection check.
 */
#include "ServerData.h"

ServerData *ServerData::sharedInstance()
{
    static ServerData *const instance = new ServerData;
    return instance;
}

void ServerData::requestWithPath(const QString &path, RequestMethod method, const RequestParameters &parameters,
                                 RequestSuccessCallback success, RequestFailureCallback failure)
{
    logRequestPath(path);
    manager()->send(path, method, parameters, std::move(success), std::move(failure));
}
