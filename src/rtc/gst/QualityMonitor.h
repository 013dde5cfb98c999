#pragma once

// Engine thread. The channel's statistics window: every WindowMs it reads the publisher's and each
// subscriber's statistics and reports a smoothed quality per participant (our own as uid 0), each measure
// given to the path it belongs to. It tells when our own connection is broken although the socket looks open:
// the server's reports on what we send stand still while we send, or every received stream has stopped and
// the signalling does not answer either. One participant whose stream stops is only that participant down.

#include "NetworkQuality.h"
#include "RtcStats.h"

#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>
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
        std::function<void(double fractionLost)> sentLoss;                  // what the server reports of us
        // A keep-alive of the signalling: answered(true) once the server answered; may never be called.
        std::function<void(std::function<void(bool answered)>)> pingSignalling;
        std::function<void()> connectionBroken; // once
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
    };
    // The replies of one window, gathered until the last one is in.
    struct Round
    {
        int pending = 0;
        bool publishing = false;
        SentStreamsReport sent;
        std::map<quint64, std::optional<InboundCounters>> received;
    };

    void sample();
    void conclude(const Round &round);
    void checkSignalling();
    void broken();

    EngineThread &m_thread;
    Callbacks m_callbacks;
    GSource *m_timer = nullptr;
    GSource *m_pingDeadline = nullptr;
    std::map<quint64, Remote> m_remotes;
    QualitySmoother m_sending;
    QualitySmoother m_receiving;
    SentProgressWindow m_progress;
    std::shared_ptr<Round> m_round;
    bool m_brokenReported = false;
    // Work that may come back after this monitor is gone checks this token first.
    const std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
