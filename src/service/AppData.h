#pragma once

// Owner: the GUI thread. defaultAppData() may be asked for first from any thread.

#include "LocalData.h"

// The classroom's three local settings, kept as texts in the standard user defaults: "rtcAppId" (the text),
// "rtcVideoProfile" (decimal text) and "mirrorMode" ("1" or "0"). A missing key reads as its default; a stored
// empty text is not missing. Nothing is registered as a default and nothing is flushed to disk here.
class AppData : public LocalData
{
public:
    // The one process-wide instance (never released).
    static AppData *defaultAppData();

    // A null QString removes the key; any other text (the empty one included) is stored as it is.
    void setRtcAppId(const QString &appId);
    // The stored text, else Configuration::builtInRtcAppId().
    QString getRtcAppId() const;

    void setRtcVideoProfile(qint64 profile);
    // The stored text's leading integer (0 when it has none), else 55.
    qint64 getRtcVideoProfile() const;

    void setMirrorMode(bool on);
    // The stored text read as a boolean ("1" on, "0" off), else off.
    bool getMirrorMode() const;
};
