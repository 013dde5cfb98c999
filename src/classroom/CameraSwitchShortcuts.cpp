/*
 * Installs the class view's two camera-switch shortcuts and keeps them in step with their stored
 * flags. install registers the defaults, follows later flag changes through
 * UserDefaults::valueChanged with the area as context, so the connection ends with the view, and
 * applies both flags once. Each setter binds or unbinds its shortcut, in ShortcutBinder or
 * GlobalHotKeys, with a callback that calls the area's switchMirrorMode. setShown hands the view's
 * visibility to GlobalHotKeys. switchCamera picks the other of the first two listed capture
 * devices and records its name in the shared state.
 */
#include "CameraSwitchShortcuts.h"

#include "GlobalHotKeys.h"
#include "RtcEngineKit.h"
#include "SharedState.h"
#include "UserDefaults.h"
#include "VideoView.h"

#include <QPointer>

namespace {
const QString kCustomEnabledKey = QStringLiteral("customShortcutEnabled");
const QString kHardcodedEnabledKey = QStringLiteral("hardcodedShortcutEnabled");
const QString kCustomShortcutKey = QStringLiteral("customShortcut");

// The area is held through a QPointer, so a shortcut that fires after the view is deleted finds it
// null and does nothing.
std::function<void()> switchOn(VideoView *area)
{
    return [area = QPointer<VideoView>(area)] {
        if (area)
            area->switchMirrorMode();
    };
}
} // namespace

void CameraSwitchShortcuts::install(VideoView *area)
{
    // Held from the moment the class view shows; a view not yet shown grabs nothing.
    setShown(!area->isHidden());
    UserDefaults &defaults = UserDefaults::standard();
    defaults.registerDefaults({{kHardcodedEnabledKey, true},
                               {kCustomEnabledKey, true},
                               {kCustomShortcutKey, kDefaultCustomShortcut.toStoredForm()}});
    // Each flag is followed from now on, and applied once at once.
    QObject::connect(&defaults, &UserDefaults::valueChanged, area, [area](const QString &key) {
        // Only the two flags are handled here; a change to any other key is ignored.
        if (key == kCustomEnabledKey)
            setCustomShortcutEnabled(area, UserDefaults::standard().objectForKey(key).toBool());
        else if (key == kHardcodedEnabledKey)
            setHardcodedShortcutEnabled(area, UserDefaults::standard().objectForKey(key).toBool());
    });
    // The connection above reacts only to changes, so these two calls apply the current values
    // once at install.
    setCustomShortcutEnabled(area, defaults.objectForKey(kCustomEnabledKey).toBool());
    setHardcodedShortcutEnabled(area, defaults.objectForKey(kHardcodedEnabledKey).toBool());
}

void CameraSwitchShortcuts::setCustomShortcutEnabled(VideoView *area, bool enabled)
{
    // The custom shortcut is bound by its settings key, unlike the fixed one below, which is
    // registered by its key combination.
    if (enabled)
        ShortcutBinder::shared().bind(kCustomShortcutKey, switchOn(area));
    else
        ShortcutBinder::shared().unbind(kCustomShortcutKey);
}

void CameraSwitchShortcuts::setHardcodedShortcutEnabled(VideoView *area, bool enabled)
{
    if (enabled)
        GlobalHotKeys::shared().registerHotKey(kFixedShortcut, switchOn(area));
    else
        GlobalHotKeys::shared().unregisterHotKey(kFixedShortcut);
}

void CameraSwitchShortcuts::setShown(bool shown)
{
    // install calls this with the view's visibility; the registrations themselves are left to the
    // two setters.
    GlobalHotKeys::shared().setActive(shown);
}

void CameraSwitchShortcuts::switchCamera(const QWidget *area, SharedState *state)
{
    // Any missing piece, or an active screen share, ends the switch before the engine is touched.
    if (!area || area->isHidden() || !state || state->screenShare())
        return;
    RtcEngineKit *engine = state->rtcKit();
    if (!engine)
        return;
    const QList<RtcDeviceInfo> cameras = engine->enumerateDevices(RtcDeviceTypeVideoCapture);
    // With zero or one camera there is nothing to switch to.
    if (cameras.size() < 2)
        return;
    // With cameras A and B listed: a current A gives B; a current B, or any other name such as a
    // third camera's, gives A.
    const RtcDeviceInfo &chosen =
        cameras.at(0).deviceName == state->currentVideoCaptureDeviceName() ? cameras.at(1) : cameras.at(0);
    engine->setDevice(RtcDeviceTypeVideoCapture, chosen.deviceId);
    // The engine is set by id first; the name is then recorded so that the next switch compares
    // against it.
    state->setCurrentVideoCaptureDeviceName(chosen.deviceName);
}
