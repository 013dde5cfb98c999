#include "RtcEngineKit.h"

#include "Configuration.h"
#include "Logging.h"
#include "ModuleEngine.h"
#include "SimulatedEngine.h"

#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define VALDRIN_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VALDRIN_LEAK_CHECKED 1
#endif
#endif
#ifdef VALDRIN_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {
RtcEngineKit *g_sharedEngine = nullptr;
RtcEngineKit::Factory g_factory;

// The engine the configuration asks for: the real one unless the simulated one is asked for. The real one comes
// from the media module, loaded off the GUI thread; whether it and the media components it needs are there is
// known only later, and a join then fails when they are not.
RtcEngineKit *makeConfiguredEngine(const QString &appId)
{
    const QString choice = Configuration::value(Configuration::Key::Engine);
    if (choice == QLatin1String("sim")) {
        qCInfo(lcRtc) << "Real-time engine: simulated";
        return new SimulatedEngine(appId);
    }
    qCInfo(lcRtc) << "Real-time engine: media server, from its module";
    return new ModuleEngine(appId);
}
} // namespace

void RtcEngineDelegate::lastmileQuality(RtcEngineKit *, unsigned) {}
void RtcEngineDelegate::firstLocalVideoFrameWithSize(RtcEngineKit *, QSize, int) {}
void RtcEngineDelegate::firstRemoteVideoDecodedOfUid(RtcEngineKit *, quint64, QSize, int) {}
void RtcEngineDelegate::videoSizeChangedOfUid(RtcEngineKit *, quint64, QSize, int) {}
void RtcEngineDelegate::didJoinedOfUid(RtcEngineKit *, quint64, int) {}
void RtcEngineDelegate::didOfflineOfUid(RtcEngineKit *, quint64, int) {}
void RtcEngineDelegate::networkQuality(RtcEngineKit *, quint64, unsigned, unsigned) {}
void RtcEngineDelegate::connectionDidInterrupted(RtcEngineKit *) {}
void RtcEngineDelegate::connectionDidLost(RtcEngineKit *) {}
void RtcEngineDelegate::deviceStateChanged(RtcEngineKit *, const QString &, int, int) {}
void RtcEngineDelegate::didOccurError(RtcEngineKit *, int) {}

RtcEngineKit::RtcEngineKit(const QString &appId, QObject *parent) : QObject(parent), m_appId(appId) {}

void RtcEngineKit::setDeviceListReady(bool ready)
{
    const bool becameReady = ready && !m_deviceListReady;
    m_deviceListReady = ready;
    if (becameReady)
        Q_EMIT deviceListReady();
}

int RtcEngineKit::setSubscribeAllowlist(const QList<quint64> &)
{
    return 0;
}

void RtcEngineKit::postToDelegate(std::function<void(RtcEngineDelegate *)> deliver, std::function<bool()> stillWanted)
{
    QMetaObject::invokeMethod(
        this,
        [this, deliver = std::move(deliver), stillWanted = std::move(stillWanted)] {
            if (stillWanted && !stillWanted())
                return;
            if (RtcEngineDelegate *handler = delegate())
                deliver(handler);
        },
        Qt::QueuedConnection);
}

RtcEngineKit *RtcEngineKit::sharedEngineWithAppId(const QString &appId, RtcEngineDelegate *delegate)
{
    if (!g_sharedEngine)
        g_sharedEngine = g_factory ? g_factory(appId) : makeConfiguredEngine(appId);
    if (!g_sharedEngine) {
        qCWarning(lcRtc) << "No real-time engine is available";
        return nullptr;
    }
    g_sharedEngine->setDelegate(delegate);
    return g_sharedEngine;
}

RtcEngineKit *RtcEngineKit::sharedEngine()
{
    return g_sharedEngine;
}

void RtcEngineKit::setFactoryForTesting(Factory factory)
{
    destroySharedEngine();
    g_factory = std::move(factory);
}

void RtcEngineKit::destroySharedEngine()
{
    release(std::exchange(g_sharedEngine, nullptr));
}

void RtcEngineKit::release(RtcEngineKit *engine)
{
    if (!engine)
        return;
    if (engine->end()) {
        delete engine;
        return;
    }
    // Left to its thread, which ends by itself (the process waits for it before its exit clean-up). The media
    // module that holds its code is never unloaded. An object of no thread gets no queued call: events, leave
    // blocks and answers it posts from now on stay undelivered.
    engine->setDelegate(nullptr);
    engine->moveToThread(nullptr);
#ifdef VALDRIN_LEAK_CHECKED
    __lsan_ignore_object(engine); // kept on purpose, with all it holds
#endif
    qCWarning(lcRtc) << "The engine is left to its thread, which is still in its work";
}
