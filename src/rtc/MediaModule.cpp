#include "MediaModule.h"

#include "Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

QString withoutMedia(const QString &what)
{
    return what + QStringLiteral(", so the class cannot send or receive audio and video.");
}

// The process's one load. Touched on the GUI thread only, except the thread itself, which the GUI thread joins.
struct ProcessLoad
{
    bool started = false;
    bool finished = false;
    MediaModule::Loaded result;
    std::vector<std::pair<QPointer<QObject>, std::function<void(const MediaModule::Loaded &)>>> waiting;
    std::thread thread;
    std::atomic<bool> threadDone{false}; // set by the thread as its last step

    // Only once the thread is done or about to be (exitIfStillLoading() ended the process otherwise).
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
    ~ProcessLoad() { join(); }
};

ProcessLoad &processLoad()
{
    static ProcessLoad load;
    return load;
}

// GUI thread.
void finish(MediaModule::Loaded result)
{
    ProcessLoad &state = processLoad();
    state.finished = true;
    state.result = std::move(result);
    if (state.result.module)
        qCInfo(lcRtc) << "The media module is loaded";
    for (auto &[context, done] : std::exchange(state.waiting, {})) {
        if (context)
            done(state.result);
    }
}

} // namespace

namespace MediaModule {

Loaded load(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (!QFileInfo::exists(path))
        return {nullptr, withoutMedia(QStringLiteral("The media module %1 is not installed").arg(shown))};
    QLibrary library(path); // stays loaded once this object is gone
    // The module binds to the client's own symbols: one the client lacks fails the load here, with a sentence,
    // instead of ending the process at its first call in a class.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load())
        return {nullptr,
                withoutMedia(
                    QStringLiteral("The media module %1 could not be loaded (%2)").arg(shown, library.errorString()))};
    using Entry = const MediaModuleInterface *(*)();
    const auto entry = reinterpret_cast<Entry>(library.resolve(MediaModuleEntryName));
    const MediaModuleInterface *module = entry ? entry() : nullptr;
    if (!module || module->version != MediaModuleVersion || !module->createEngine)
        return {
            nullptr,
            withoutMedia(QStringLiteral("The media module %1 belongs to another version of the client").arg(shown))};
    return {module, {}};
}

QString defaultPath()
{
    const QDir programs(QCoreApplication::applicationDirPath());
    const QString installed =
        QDir::cleanPath(programs.filePath(QStringLiteral("../lib/valdrin/%1").arg(MediaModuleFileName)));
    return QFileInfo::exists(installed) ? installed : programs.filePath(QLatin1String(MediaModuleFileName));
}

void startLoading()
{
    ProcessLoad &state = processLoad();
    if (std::exchange(state.started, true))
        return;
    // A process that ends with the application object lets the thread finish first; the client's own end does
    // not wait for a load still under way (exitIfStillLoading).
    qAddPostRoutine([] { processLoad().join(); });
    state.thread = std::thread([path = defaultPath()] {
        Loaded result = load(path);
        const MediaModuleInterface *module = result.module;
        if (QCoreApplication *application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application, [result = std::move(result)]() mutable { finish(std::move(result)); },
                Qt::QueuedConnection);
        }
        // Its own start (GStreamer reading its plug-in registry) goes on here, beside the engine's creation.
        if (module && module->prepare)
            module->prepare();
        processLoad().threadDone.store(true, std::memory_order_release);
    });
}

void exitIfStillLoading(int status)
{
    ProcessLoad &state = processLoad();
    if (!state.thread.joinable() || state.threadDone.load(std::memory_order_acquire))
        return;
    qCInfo(lcRtc) << "The media module is still loading: the client ends without waiting for it";
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

void whenLoaded(QObject *context, std::function<void(const Loaded &)> done)
{
    ProcessLoad &state = processLoad();
    if (state.finished) {
        QMetaObject::invokeMethod(
            context, [done = std::move(done), result = state.result] { done(result); }, Qt::QueuedConnection);
        return;
    }
    state.waiting.emplace_back(context, std::move(done));
    startLoading();
}

} // namespace MediaModule
