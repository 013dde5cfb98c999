#pragma once

// Engine thread. The channel's statistics window: every WindowMs it reads the publisher's and each
// subscriber's statistics and reports a smoothed quality per participant (our own as uid 0), and tells when
// every received stream has stopped for two windows, which the socket alone does not show when the path
// between us and the server breaks.

#include "NetworkQuality.h"

#include <QtGlobal>
#include <functional>
#include <map>
#include <set>

class EngineThread;
class WebRtcConnection;
typedef struct _GSource GSource;

class QualityMonitor
{
public:
    static constexpr int WindowMs = 2000;

    struct Connections
    {
        WebRtcConnection *publisher = nullptr;
        std::set<quint32> publishedSsrcs;
        std::map<quint64, WebRtcConnection *> subscribers;
    };
    struct Callbacks
    {
        std::function<Connections()> connections;                           // the channel's, now
        std::function<void(quint64 uid, unsigned tx, unsigned rx)> quality; // uid 0: ourselves
        std::function<void()> receivingStopped;                             // once
    };

    QualityMonitor(EngineThread &thread, Callbacks callbacks);
    ~QualityMonitor();
    QualityMonitor(const QualityMonitor &) = delete;
    QualityMonitor &operator=(const QualityMonitor &) = delete;

private:
    struct Remote
    {
        InboundQualityWindow window;
        QualitySmoother smoother;
        unsigned level = 0;
    };

    void sample();

    EngineThread &m_thread;
    Callbacks m_callbacks;
    GSource *m_timer = nullptr;
    std::map<quint64, Remote> m_remotes;
    QualitySmoother m_sending;
    double m_roundTripMs = -1;
    bool m_stopReported = false;
};
