/*
 * Two thin forwarders let the envelope client change the stored account: one saves a renewed
 * token, and the other cancels running requests and then empties the account store.
 */
#include "VNCommonModel.h"

#include "VNAccount.h"
#include "VNHttpClient.h"

void VNCommonModel::updateFailureToken(const QString &token)
{
    VNAccount::saveToken(token);
}

void VNCommonModel::removeUserAllDataAndOperation()
{
    VNHttpClient::sharedInstance()->cancleAllHttpRequestOperations();
    VNAccount::removeUserAllInfo();
}
