/*
 * Provides the process-wide transport for platform API requests: each request is logged, checked
 * for a connection, prepared if a preparation callback was given, and then handed to the HTTP
 * manager.
 */
#include "VNRequestModel.h"

#include "NotificationCenter.h"

VNRequestModel *VNRequestModel::sharedInstance()
{
    // A function-local static is initialised once, even when the first call comes from another
    // thread.
    static VNRequestModel *const instance = new VNRequestModel;
    return instance;
}

void VNRequestModel::requestWithPath(const QString &path, RequestMethod method, const RequestParameters &parameters,
                                     const RequestPrepareCallback &prepareExecute, RequestSuccessCallback success,
                                     RequestFailureCallback failure)
{
    logRequestPath(path);
    // Without a connection the request is dropped: neither callback runs, and only the
    // network-error notification is posted.
    if (!isConnectionAvailable()) {
        showExceptionDialog();
        NotificationCenter::defaultCenter().post(QStringLiteral("VN_NOTI_NETWORK_ERROR"));
        return;
    }
    if (prepareExecute)
        prepareExecute();
    manager()->send(path, method, parameters, std::move(success), std::move(failure));
}

bool VNRequestModel::isConnectionAvailable()
{
    return true;
}

void VNRequestModel::showExceptionDialog()
{
    // The progress message "网络连接错误" shows nothing on this platform.
}
