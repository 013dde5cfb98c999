#pragma once

// Owner: the GUI thread (X11 events reach the filter there; actions run there).

#include "KeyShortcut.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// System-wide hot keys. On X11 each shortcut is a passive key grab on the root window, in four variants so that
// Caps Lock and Num Lock do not stop it, and a native event filter runs its action whichever application is in
// front. A combination another client already holds is logged and left out, not fatal. Without X11 (Wayland,
// offscreen) the shortcuts act only while one of the application's windows has the focus, and the log says so.
class GlobalHotKeys : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    static GlobalHotKeys &shared();

    // Registers shortcut with action; an equal shortcut registered again gets the new action. Answers whether the
    // system took the hot key (the application-only fallback, and a registration while no grab is held, count as
    // taken).
    bool registerHotKey(const KeyShortcut &shortcut, std::function<void()> action);
    // Unregistering a shortcut that is not registered does nothing.
    void unregisterHotKey(const KeyShortcut &shortcut);
    bool isRegistered(const KeyShortcut &shortcut) const;
    // While suspended (a shortcut recorder is taking a chord) no hot key acts and the X11 grabs are released, so
    // the chord reaches the recorder even when it is one of the hot keys.
    void setSuspended(bool suspended);
    bool isSuspended() const { return m_suspended; }
    // The hot keys are held only while they can act (their view is shown): while inactive the registrations stay
    // but no X11 grab is held, so every other application gets the combinations. Active from the start.
    void setActive(bool active);
    bool isActive() const { return m_active; }
    // Whether the X server has given this shortcut to us now.
    bool isGrabbed(const KeyShortcut &shortcut) const;
    // Whether the hot keys are system-wide (X11) rather than application-only.
    bool isSystemWide() const { return m_x11; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    GlobalHotKeys();
    struct Entry
    {
        KeyShortcut shortcut;
        std::function<void()> action;
        unsigned keycode = 0;
        unsigned modifiers = 0;
        bool grabbed = false;
    };
    bool grab(Entry &entry);
    void ungrab(const Entry &entry);
    void run(const Entry &entry);
    bool holdsGrabs() const { return m_x11 && m_active && !m_suspended; }
    // Grabs or releases every registration as holdsGrabs() now says.
    void updateGrabs();

    std::vector<Entry> m_entries;
    bool m_x11 = false;
    bool m_suspended = false;
    bool m_active = true;
};

// Binds a user-defaults key that holds a shortcut to an action: registers the stored shortcut as a hot key and
// follows every later change of the key (also one written by another process): the old hot key goes, the new
// one comes; a removed or unreadable value leaves none.
class ShortcutBinder : public QObject
{
    Q_OBJECT
public:
    static ShortcutBinder &shared();

    void bind(const QString &defaultsKey, std::function<void()> action);
    void unbind(const QString &defaultsKey);
    bool isBound(const QString &defaultsKey) const;

private:
    ShortcutBinder();
    void refresh(const QString &defaultsKey);

    struct Binding
    {
        std::function<void()> action;
        std::optional<KeyShortcut> registered;
    };
    std::map<QString, Binding> m_bindings;
};
