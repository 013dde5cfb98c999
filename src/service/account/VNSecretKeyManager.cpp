/*
 * Holds the channel fields of the latest class-data model in one process-wide object, which
 * shareManager creates on first use and never deletes.
 */
#include "VNSecretKeyManager.h"

#include "VNConfigManager.h"
#include "VNReplyModels.h"

VNSecretKeyManager *VNSecretKeyManager::shareManager()
{
    static VNSecretKeyManager *const instance = new VNSecretKeyManager;
    return instance;
}

void VNSecretKeyManager::updateVNSKeys(const std::shared_ptr<VNClassDataModel> &model)
{
    channelKey = model ? model->channel_key : QString();
    channelName = model ? model->channel_name : QString();
    signalingkey = model ? model->signaling_key : QString();
    uid = model ? model->uid : QString();
    // Read from the configuration even for a null model, so this method never clears appId.
    appId = VNConfigManager::shareInstance()->rtcAppId();
    other_uid = model ? model->other_uid : QString();
    obj = model;
}
