// Preloaded into the programs of the ThreadSanitizer pass (scripts/test). GLib's and Qt's locks wait on futexes
// of their own, out of the sanitizer's sight, so every hand-off made under them would read as a race:
// - GLib's mutexes, condition variables and read-write locks, as other libraries call them (GStreamer's object,
//   state and stream locks): each lock and unlock is told to the sanitizer. GLib's calls to its own locks stay
//   unseen (they do not go through the symbol table); our hand-offs through a GLib main context are annotated
//   where we make them (EngineThread).
// - Qt's queued calls (QMetaObject::invokeMethod with a function): the call is wrapped so that what the caller
//   did before it happens before the call runs on the receiver's thread.
// Built without the sanitizer, and harmless in the programs without it that the tests start.

#include <QtCore/qobjectdefs.h>
#include <dlfcn.h>
#include <glib.h>

// Weak: the preload reaches every program the tests start (the media server, the sound server), and in those,
// which have no sanitizer, the wrappers only pass the calls on.
extern "C" {
void __tsan_acquire(void *address) __attribute__((weak));
void __tsan_release(void *address) __attribute__((weak));
}

namespace {
void acquired(void *lock)
{
    if (__tsan_acquire)
        __tsan_acquire(lock);
}

void releasing(void *lock)
{
    if (__tsan_release)
        __tsan_release(lock);
}

template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {

void g_mutex_lock(GMutex *mutex)
{
    static const auto real = next<void (*)(GMutex *)>("g_mutex_lock");
    real(mutex);
    acquired(mutex);
}

gboolean g_mutex_trylock(GMutex *mutex)
{
    static const auto real = next<gboolean (*)(GMutex *)>("g_mutex_trylock");
    const gboolean locked = real(mutex);
    if (locked)
        acquired(mutex);
    return locked;
}

void g_mutex_unlock(GMutex *mutex)
{
    static const auto real = next<void (*)(GMutex *)>("g_mutex_unlock");
    releasing(mutex);
    real(mutex);
}

void g_rec_mutex_lock(GRecMutex *mutex)
{
    static const auto real = next<void (*)(GRecMutex *)>("g_rec_mutex_lock");
    real(mutex);
    acquired(mutex);
}

gboolean g_rec_mutex_trylock(GRecMutex *mutex)
{
    static const auto real = next<gboolean (*)(GRecMutex *)>("g_rec_mutex_trylock");
    const gboolean locked = real(mutex);
    if (locked)
        acquired(mutex);
    return locked;
}

void g_rec_mutex_unlock(GRecMutex *mutex)
{
    static const auto real = next<void (*)(GRecMutex *)>("g_rec_mutex_unlock");
    releasing(mutex);
    real(mutex);
}

// Readers are ordered after writers and the other way round; ordering readers among themselves as well hides
// nothing that a reader could do wrong.
void g_rw_lock_writer_lock(GRWLock *lock)
{
    static const auto real = next<void (*)(GRWLock *)>("g_rw_lock_writer_lock");
    real(lock);
    acquired(lock);
}

void g_rw_lock_writer_unlock(GRWLock *lock)
{
    static const auto real = next<void (*)(GRWLock *)>("g_rw_lock_writer_unlock");
    releasing(lock);
    real(lock);
}

void g_rw_lock_reader_lock(GRWLock *lock)
{
    static const auto real = next<void (*)(GRWLock *)>("g_rw_lock_reader_lock");
    real(lock);
    acquired(lock);
}

void g_rw_lock_reader_unlock(GRWLock *lock)
{
    static const auto real = next<void (*)(GRWLock *)>("g_rw_lock_reader_unlock");
    releasing(lock);
    real(lock);
}

// A wait gives the mutex up and takes it back.
void g_cond_wait(GCond *cond, GMutex *mutex)
{
    static const auto real = next<void (*)(GCond *, GMutex *)>("g_cond_wait");
    releasing(mutex);
    real(cond, mutex);
    acquired(mutex);
}

gboolean g_cond_wait_until(GCond *cond, GMutex *mutex, gint64 endTime)
{
    static const auto real = next<gboolean (*)(GCond *, GMutex *, gint64)>("g_cond_wait_until");
    releasing(mutex);
    const gboolean signalled = real(cond, mutex, endTime);
    acquired(mutex);
    return signalled;
}

} // extern "C"

namespace {
// Runs the wrapped call on the receiver's thread after taking over what the caller did before posting it.
class HandOffSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit HandOffSlot(QtPrivate::QSlotObjectBase *inner) : QSlotObjectBase(&impl), m_inner(inner) {}

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **arguments, bool *result)
    {
        auto *slot = static_cast<HandOffSlot *>(self);
        switch (which) {
        case Destroy:
            slot->m_inner->destroyIfLastRef();
            delete slot;
            break;
        case Call:
            acquired(slot);
            slot->m_inner->call(receiver, arguments);
            break;
        default:
            if (result)
                *result = false;
            break;
        }
    }

    QtPrivate::QSlotObjectBase *m_inner;
};
} // namespace

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type,
                                   void *result)
{
    using Real = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);
    static const auto real =
        next<Real>("_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    auto *handOff = new HandOffSlot(slot);
    releasing(handOff);
    return real(object, handOff, type, result);
}
