#pragma once

// Threads: load() runs on any thread; startLoading() and whenLoaded() on the GUI thread, and every answer is
// delivered there, later than the call that asked for it. The one load runs on a thread of its own, which
// hands its result to the GUI thread with a queued call.
//
// The real engine and everything it brings (GStreamer, GLib's networking, libsoup) live in a module of their
// own, libvaldrin-media.so, which the client loads once its window has been painted: none of it is needed to
// show the window or to take a lesson code. The module binds to the client's own engine interface, renderers,
// configuration and log (the client exports its symbols), so there is one of each in the process.

#include <QString>
#include <functional>

class QObject;
class RtcEngineKit;

// What the module hands the client, through the C function named MediaModuleEntryName.
struct MediaModuleInterface
{
    int version = 0; // MediaModuleVersion of the client the module was built with
    RtcEngineKit *(*createEngine)(const QString &appId) = nullptr; // GUI thread
    void (*prepare)() = nullptr; // the module's own start (GStreamer's registry), on the loading thread
};

inline constexpr int MediaModuleVersion = 1;
inline constexpr const char *MediaModuleEntryName = "valdrin_media_module";
inline constexpr const char *MediaModuleFileName = "libvaldrin-media.so";

namespace MediaModule {

// Exactly one of the two is set.
struct Loaded
{
    const MediaModuleInterface *module = nullptr;
    QString unavailable; // a sentence for the user on why there is no real engine
};

// Loads the module at path and checks that it belongs to this client; blocks.
Loaded load(const QString &path);
// Where the client looks for it: in its library folder once installed (../lib/valdrin beside bin/), else beside
// the program (the build folder).
QString defaultPath();

// Loads the module at defaultPath() on a thread of its own, once per process; later calls do nothing.
void startLoading();
// Ends the process at once with status while the load thread is still at work, and returns when it is done.
// Neither dlopen nor GStreamer's start (seconds of plug-in scanning on a loaded machine or at a first launch) can
// be stopped, and the thread may still use the module's and Qt's global state: the process ends without running
// any static destructor under it. Called once everything of the client that uses the engine is gone.
void exitIfStillLoading(int status);
// Calls done on the GUI thread with the result once the load has finished (starting it when nobody has), never
// inside this call; nothing is called once context is gone.
void whenLoaded(QObject *context, std::function<void(const Loaded &)> done);

} // namespace MediaModule
