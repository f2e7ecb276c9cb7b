// Preloaded into a program to make it run as on a file system without unnamed files:
// every open() asking for O_TMPFILE fails as such a file system fails it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

// Variadic like open() itself, so that a call through the pointer matches the type of the function
// it reaches.
typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);

// On Linux O_TMPFILE includes the O_DIRECTORY bit, so all of its bits must be set. A plain test
// for non-zero would also match an ordinary open of a directory.
static int AsksForUnnamedFile(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

// Callers pass a mode only with O_CREAT or O_TMPFILE. Reading it in other cases would be
// undefined, so 0 is used, which open() then ignores.
static mode_t ModeArgument(int flags, va_list arguments) {
    return (flags & O_CREAT) || AsksForUnnamedFile(flags) ? va_arg(arguments, mode_t) : 0;
}

// Defines a replacement under the given name. RTLD_NEXT finds the next definition after this
// library, normally the C library's; calling the name directly would recurse. Each expansion has
// its own static pointer, looked up on the first call that is passed on. The store goes through
// void** because ISO C has no conversion from an object pointer to a function pointer.
#define FORWARD_OPEN(name)                                                  \
    int name(const char* path, int flags, ...) {                            \
        va_list arguments;                                                  \
        va_start(arguments, flags);                                         \
        const mode_t mode = ModeArgument(flags, arguments);                 \
        va_end(arguments);                                                  \
        if (AsksForUnnamedFile(flags)) {                                    \
            errno = EOPNOTSUPP;                                             \
            return -1;                                                      \
        }                                                                   \
        static OpenFunction next;                                           \
        if (!next) {                                                        \
            *(void**)(&next) = dlsym(RTLD_NEXT, #name);                 \
        }                                                                   \
        return next(path, flags, mode);                                     \
    }

// Programs built with large-file support may call the 64-bit names, so both spellings are
// replaced; otherwise such a call would go past the shim.
FORWARD_OPEN(open)
FORWARD_OPEN(open64)

#define FORWARD_OPENAT(name)                                                \
    int name(int folder, const char* path, int flags, ...) {                \
        va_list arguments;                                                  \
        va_start(arguments, flags);                                         \
        const mode_t mode = ModeArgument(flags, arguments);                 \
        va_end(arguments);                                                  \
        if (AsksForUnnamedFile(flags)) {                                    \
            errno = EOPNOTSUPP;                                             \
            return -1;                                                      \
        }                                                                   \
        static OpenAtFunction next;                                         \
        if (!next) {                                                        \
            *(void**)(&next) = dlsym(RTLD_NEXT, #name);                   \
        }                                                                   \
        return next(folder, path, flags, mode);                             \
    }

FORWARD_OPENAT(openat)
FORWARD_OPENAT(openat64)
