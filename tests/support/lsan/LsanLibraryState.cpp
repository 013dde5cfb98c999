// Preloaded into the programs of the AddressSanitizer pass (scripts/test). GLib's constructor allocates the first
// block of its quark table before main, and leaves it behind for good (lock-free readers may still hold it) when
// GStreamer's types grow the table past it. GLib has no frame pointers, so the leak report's stack stops at
// g_malloc and names nothing a suppression could tell from a leak our code makes through g_malloc. This tells
// the leak checker, as the block is allocated, that it is not to be reported: that one block, matched by when it
// is made (before the libraries' constructors are done) and by its size, and nothing after.
// Built without the sanitizer, and harmless in the programs without it that the tests start.

#include <stddef.h>

extern "C" {
void __lsan_ignore_object(const void *pointer) __attribute__((weak));
}

namespace {
// GLib's QUARK_BLOCK_SIZE (gquark.c): the table starts with room for this many quarks.
constexpr size_t quarkBlockBytes = 2048 * sizeof(char *);

// Preloaded libraries are initialised after the libraries the program needs, and before the program itself.
bool librariesInitialised = false;
__attribute__((constructor)) void markLibrariesInitialised()
{
    librariesInitialised = true;
}
} // namespace

extern "C" {
// The sanitizer's allocator calls this after every allocation (a weak hook of its own, replaced here).
void __sanitizer_malloc_hook(const volatile void *pointer, size_t bytes)
{
    if (!librariesInitialised && bytes == quarkBlockBytes && __lsan_ignore_object)
        __lsan_ignore_object(const_cast<const void *>(pointer));
}
}
