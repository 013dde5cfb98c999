/*
 * Turns registered key chords into actions. On X11 each shortcut becomes a set of passive grabs on
 * the root window, and a native event filter matches the resulting key presses. Without X11, an
 * application-wide event filter matches Qt key events instead. Registrations live in m_entries;
 * setActive and setSuspended decide whether grabs are held, and updateGrabs brings every entry
 * into line with holdsGrabs(). Actions always run queued, never inside a filter. ShortcutBinder
 * sits on top: it reads a shortcut from the user defaults, re-reads it whenever that key changes,
 * and swaps the registration here to match.
 */
#include "GlobalHotKeys.h"

#include "Logging.h"
#include "UserDefaults.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
// Xlib's macros collide with Qt's names (QEvent::KeyPress and others).
#undef KeyPress
#undef KeyRelease
#undef None
#undef Bool
#undef Status
#undef FocusIn
#undef FocusOut

namespace {

// The lock bits that the grab variants add on top of a chord.
constexpr unsigned kLockMask = XCB_MOD_MASK_LOCK;
constexpr unsigned kNumLockMask = XCB_MOD_MASK_2;
// Only these four bits count when a press is matched, so lock bits and any other state bits in a
// press never stop a match.
constexpr unsigned kChordMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Null unless the platform is xcb and a QGuiApplication exists; every X11 step checks this and
// gives up when it is null.
QNativeInterface::QX11Application *x11()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

// Function keys and letters map by offset; for example, Qt::Key_F3 gives XK_F1 + 2 and Qt::Key_C
// gives XK_c, lower case because Shift travels as a modifier. Other printable ASCII keys keep
// their code, since Qt keys and Latin-1 keysyms coincide there. A key not listed gives NoSymbol,
// which grab() reports as having no key.
unsigned long keysymFor(int key)
{
    if (KeyShortcut::isFunctionKey(key))
        return XK_F1 + unsigned(key - Qt::Key_F1);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + unsigned(key - Qt::Key_A);
    if (key >= 0x20 && key <= 0x7e)
        return unsigned(key);
    switch (key) {
    case Qt::Key_Escape:
        return XK_Escape;
    case Qt::Key_Tab:
        return XK_Tab;
    case Qt::Key_Backspace:
        return XK_BackSpace;
    case Qt::Key_Return:
        return XK_Return;
    case Qt::Key_Enter:
        return XK_KP_Enter;
    case Qt::Key_Insert:
        return XK_Insert;
    case Qt::Key_Delete:
        return XK_Delete;
    case Qt::Key_Home:
        return XK_Home;
    case Qt::Key_End:
        return XK_End;
    case Qt::Key_Left:
        return XK_Left;
    case Qt::Key_Up:
        return XK_Up;
    case Qt::Key_Right:
        return XK_Right;
    case Qt::Key_Down:
        return XK_Down;
    case Qt::Key_PageUp:
        return XK_Prior;
    case Qt::Key_PageDown:
        return XK_Next;
    default:
        return NoSymbol;
    }
}

// Fixed mapping: Alt is Mod1 and Meta is Mod4, the same bits kChordMask keeps when a press is
// matched.
unsigned x11Modifiers(Qt::KeyboardModifiers modifiers)
{
    unsigned mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

} // namespace

// A heap singleton that is never deleted. The first call needs the application object to exist,
// because the constructor installs a filter on it.
GlobalHotKeys &GlobalHotKeys::shared()
{
    static GlobalHotKeys *keys = new GlobalHotKeys;
    return *keys;
}

// The choice between the native filter and the application event filter is made once; m_x11 does
// not change afterwards.
GlobalHotKeys::GlobalHotKeys() : m_x11(x11() != nullptr)
{
    if (m_x11) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    } else {
        qCInfo(lcFoundation) << "No X11 display (platform" << QGuiApplication::platformName()
                             << "): shortcuts act only while the application has the focus";
        QCoreApplication::instance()->installEventFilter(this);
    }
}

// The keycode and modifiers are stored in the entry before grabbing, so ungrab() can release a
// partial set of grabs. On any failure, all four variants are released and grabbed stays false, so
// the next updateGrabs() tries again. Example: Ctrl+F5 resolves to F5's keycode with the Control
// bit.
bool GlobalHotKeys::grab(Entry &entry)
{
    QNativeInterface::QX11Application *native = x11();
    if (!native)
        return false;
    const unsigned long keysym = keysymFor(entry.shortcut.keyCode);
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(native->display(), keysym);
    if (keycode == 0) {
        qCWarning(lcFoundation) << "No key on this keyboard for" << entry.shortcut.toDisplayString();
        return false;
    }
    entry.keycode = keycode;
    entry.modifiers = x11Modifiers(entry.shortcut.modifierFlags);
    xcb_connection_t *connection = native->connection();
    // The grabs go on the root window of the connection's first screen.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    bool all = true;
    // Without the lock variants, Ctrl+F5 pressed with Caps Lock on arrives with Control|Lock, and
    // the plain Control grab would not match it.
    for (unsigned variant : {0u, kLockMask, kNumLockMask, kLockMask | kNumLockMask}) {
        const xcb_void_cookie_t cookie =
            xcb_grab_key_checked(connection, 1, root, uint16_t(entry.modifiers | variant), xcb_keycode_t(keycode),
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // A checked request waits for the server's answer, one round trip per variant; the error
        // reply is freed with free().
        if (xcb_generic_error_t *error = xcb_request_check(connection, cookie)) {
            all = false;
            free(error);
        }
    }
    if (!all) {
        // Another client holds the combination (or part of its lock variants): it will not act here.
        qCWarning(lcFoundation) << "The hot key" << entry.shortcut.toDisplayString()
                                << "is held by another application";
        ungrab(entry);
        return false;
    }
    entry.grabbed = true;
    return true;
}

// Does nothing for an entry whose keycode was never resolved. It does not clear entry.grabbed;
// callers do that.
void GlobalHotKeys::ungrab(const Entry &entry)
{
    QNativeInterface::QX11Application *native = x11();
    if (!native || entry.keycode == 0)
        return;
    xcb_connection_t *connection = native->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    for (unsigned variant : {0u, kLockMask, kNumLockMask, kLockMask | kNumLockMask})
        xcb_ungrab_key(connection, xcb_keycode_t(entry.keycode), root, uint16_t(entry.modifiers | variant));
    // Ungrab requests are unchecked and buffered, so they are flushed for the release to take
    // effect now.
    xcb_flush(connection);
}

void GlobalHotKeys::setSuspended(bool suspended)
{
    // Only a real change reaches updateGrabs().
    if (m_suspended == suspended)
        return;
    m_suspended = suspended;
    updateGrabs();
}

void GlobalHotKeys::setActive(bool active)
{
    // Only a real change reaches updateGrabs().
    if (m_active == active)
        return;
    m_active = active;
    updateGrabs();
}

// A failed grab leaves grabbed false, so every later call retries that entry.
void GlobalHotKeys::updateGrabs()
{
    if (!m_x11)
        return;
    const bool hold = holdsGrabs();
    for (Entry &entry : m_entries) {
        if (!hold && entry.grabbed) {
            ungrab(entry);
            entry.grabbed = false;
        } else if (hold && !entry.grabbed) {
            grab(entry);
        }
    }
}

// At most one entry per shortcut exists, because registerHotKey replaces the action of an equal
// one.
bool GlobalHotKeys::isGrabbed(const KeyShortcut &shortcut) const
{
    for (const Entry &entry : m_entries) {
        if (entry.shortcut == shortcut)
            return entry.grabbed;
    }
    return false;
}

// Shortcuts with keyCode <= 0 are refused. An equal shortcut only gets the new action; its grab is
// left as it was. The result is true when the grab is held or when no grabs are held right now
// (inactive, suspended, or no X11).
bool GlobalHotKeys::registerHotKey(const KeyShortcut &shortcut, std::function<void()> action)
{
    if (!shortcut.isValid())
        return false;
    for (Entry &entry : m_entries) {
        if (entry.shortcut == shortcut) {
            entry.action = std::move(action);
            return entry.grabbed || !holdsGrabs();
        }
    }
    // The grab is tried on the local entry before it is stored, so a failed grab still leaves the
    // registration in place for later retries.
    Entry entry{shortcut, std::move(action)};
    if (holdsGrabs())
        grab(entry);
    m_entries.push_back(std::move(entry));
    return m_entries.back().grabbed || !holdsGrabs();
}

void GlobalHotKeys::unregisterHotKey(const KeyShortcut &shortcut)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->shortcut == shortcut) {
            if (it->grabbed)
                ungrab(*it);
            // Returns right after the erase, so the invalidated iterator is never used again.
            m_entries.erase(it);
            return;
        }
    }
}

bool GlobalHotKeys::isRegistered(const KeyShortcut &shortcut) const
{
    for (const Entry &entry : m_entries) {
        if (entry.shortcut == shortcut)
            return true;
    }
    return false;
}

// The action is copied into the queued call, so unregistering the entry before the call runs does
// not affect it.
void GlobalHotKeys::run(const Entry &entry)
{
    // Queued: the action may open windows or change the grabs, which must not happen inside the filter.
    QMetaObject::invokeMethod(
        this,
        [action = entry.action] {
            if (action)
                action();
        },
        Qt::QueuedConnection);
}

bool GlobalHotKeys::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    // The high bit of response_type marks events sent by another client; it is masked off so those
    // presses count too.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
    const unsigned modifiers = press->state & kChordMask;
    for (const Entry &entry : m_entries) {
        // Modifiers must match exactly after masking, so a Ctrl+Shift+F5 press does not fire a
        // Ctrl+F5 entry.
        if (entry.grabbed && entry.keycode == press->detail && entry.modifiers == modifiers) {
            run(entry);
            // Returning true consumes the press, so Qt does not handle it further.
            return true;
        }
    }
    return false;
}

// This filter is installed only without X11, and it checks active and suspended itself because
// there are no grabs to release. The KeyShortcut constructor drops every modifier except the four,
// so the keypad modifier, for example, does not stop a match.
bool GlobalHotKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && m_active && !m_suspended) {
        auto *key = static_cast<QKeyEvent *>(event);
        const KeyShortcut pressed(key->key(), key->modifiers());
        for (const Entry &entry : m_entries) {
            if (entry.shortcut == pressed) {
                run(entry);
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// A heap singleton that is never deleted, like GlobalHotKeys::shared().
ShortcutBinder &ShortcutBinder::shared()
{
    static ShortcutBinder *binder = new ShortcutBinder;
    return *binder;
}

ShortcutBinder::ShortcutBinder()
{
    // Changes to keys that are not bound are ignored.
    connect(&UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString &key) {
        if (m_bindings.count(key))
            refresh(key);
    });
}

// Binding a key again replaces the action. If the stored shortcut is unchanged, refresh() leaves
// the registration alone, and registerHotKey just swaps in the new action.
void ShortcutBinder::bind(const QString &defaultsKey, std::function<void()> action)
{
    m_bindings[defaultsKey].action = std::move(action);
    refresh(defaultsKey);
}

void ShortcutBinder::unbind(const QString &defaultsKey)
{
    const auto it = m_bindings.find(defaultsKey);
    if (it == m_bindings.end())
        return;
    // The registered shortcut is released before the binding is forgotten, so no hot key is left
    // pointing at it.
    if (it->second.registered)
        GlobalHotKeys::shared().unregisterHotKey(*it->second.registered);
    m_bindings.erase(it);
}

bool ShortcutBinder::isBound(const QString &defaultsKey) const
{
    return m_bindings.count(defaultsKey) > 0;
}

// operator[] creates a binding for a key that is not bound yet.
void ShortcutBinder::refresh(const QString &defaultsKey)
{
    Binding &binding = m_bindings[defaultsKey];
    // A missing or unreadable value gives nothing, so the old hot key is released and none is
    // registered.
    std::optional<KeyShortcut> stored = KeyShortcut::fromStoredForm(UserDefaults::standard().objectForKey(defaultsKey));
    // A chord the recorder refuses (Shift+A, a plain key) would take the key from every other application.
    if (stored && !KeyShortcut::isAcceptableChord(stored->keyCode, stored->modifierFlags)) {
        qCWarning(lcFoundation) << "Not binding" << stored->toDisplayString()
                                << ": a shortcut needs Ctrl, Alt or Super, or a function key";
        stored.reset();
    }
    // The old hot key is unregistered only when it differs from the new one, so an unchanged value
    // keeps its grab without a release and re-grab.
    if (binding.registered && binding.registered != stored)
        GlobalHotKeys::shared().unregisterHotKey(*binding.registered);
    binding.registered = stored;
    if (stored)
        GlobalHotKeys::shared().registerHotKey(*stored, binding.action);
}
