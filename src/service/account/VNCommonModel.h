#pragma once

// Owner: the GUI thread.

#include <QString>

// The account changes that the envelope client makes on its own: a renewed token and the forced sign-out.
class VNCommonModel
{
public:
    VNCommonModel() = delete;

    static void updateFailureToken(const QString &token);
    // Cancels the envelope client's running requests, then empties the stored account.
    static void removeUserAllDataAndOperation();
};
