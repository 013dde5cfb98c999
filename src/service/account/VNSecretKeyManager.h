#pragma once

// Owner: the GUI thread. shareManager() may be called first from any thread.

#include <QString>
#include <memory>

struct VNClassDataModel;

// The channel data of the lesson last joined through the endpoint table, in memory only.
class VNSecretKeyManager
{
public:
    static VNSecretKeyManager *shareManager();
    VNSecretKeyManager(const VNSecretKeyManager &) = delete;
    VNSecretKeyManager &operator=(const VNSecretKeyManager &) = delete;

    // Takes the model's channel data and the configured App ID, and keeps the model; a null model empties them.
    void updateVNSKeys(const std::shared_ptr<VNClassDataModel> &model);

    QString channelKey;
    QString channelName;
    QString signalingkey;
    QString uid;
    QString appId;
    QString other_uid;
    std::shared_ptr<VNClassDataModel> obj;

private:
    VNSecretKeyManager() = default;
};
