/* Records the file-system calls a program makes in one folder, for the power-loss simulation.
 *
 * Loaded with LD_PRELOAD into any binary (the library under a small driver, the real
 * session-convert), it wraps the C library's calls that open, write, truncate, sync, rename, link
 * and remove files, and appends one record per successful call on a path inside the watched folder
 * to the log (see record_format.h). SQLite's own I/O goes through the same calls, so one log
 * holds the copy's, the tool's and SQLite's changes in the order they happened. */
#define _GNU_SOURCE
#include "record_format.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))
/* Descriptors 0 to 4095 have a slot in g_fds, and this is the bound checked before a slot is used. */
#define MAX_TRACKED_FD 4096

/* --- the real calls ---------------------------------------------------------------------- */

#define REAL(name) real_##name
/* Declares a static pointer that stays NULL until resolve_all fills it, which is why the wrappers
   call init() before they use one. */
#define DECLARE_REAL(ret, name, ...) static ret (*real_##name)(__VA_ARGS__)

/* Code in this file goes through these pointers when it must not be recorded, because the plain
   name would lead back into the wrapper. */
DECLARE_REAL(int, open, const char*, int, ...);
DECLARE_REAL(int, open64, const char*, int, ...);
DECLARE_REAL(int, openat, int, const char*, int, ...);
DECLARE_REAL(int, openat64, int, const char*, int, ...);
DECLARE_REAL(int, __open_2, const char*, int);
DECLARE_REAL(int, __open64_2, const char*, int);
DECLARE_REAL(int, __openat_2, int, const char*, int);
DECLARE_REAL(int, __openat64_2, int, const char*, int);
DECLARE_REAL(int, creat, const char*, mode_t);
DECLARE_REAL(int, creat64, const char*, mode_t);
DECLARE_REAL(FILE*, fopen, const char*, const char*);
DECLARE_REAL(FILE*, fopen64, const char*, const char*);
DECLARE_REAL(size_t, fwrite, const void*, size_t, size_t, FILE*);
DECLARE_REAL(int, fclose, FILE*);
DECLARE_REAL(int, close, int);
DECLARE_REAL(ssize_t, write, int, const void*, size_t);
DECLARE_REAL(ssize_t, pwrite, int, const void*, size_t, off_t);
DECLARE_REAL(ssize_t, pwrite64, int, const void*, size_t, off_t);
DECLARE_REAL(int, ftruncate, int, off_t);
DECLARE_REAL(int, ftruncate64, int, off_t);
DECLARE_REAL(int, fsync, int);
DECLARE_REAL(int, fdatasync, int);
DECLARE_REAL(void, sync, void);
DECLARE_REAL(int, syncfs, int);
DECLARE_REAL(int, rename, const char*, const char*);
DECLARE_REAL(int, renameat, int, const char*, int, const char*);
DECLARE_REAL(int, renameat2, int, const char*, int, const char*, unsigned);
DECLARE_REAL(int, link, const char*, const char*);
DECLARE_REAL(int, linkat, int, const char*, int, const char*, int);
DECLARE_REAL(int, unlink, const char*);
DECLARE_REAL(int, unlinkat, int, const char*, int);
DECLARE_REAL(int, remove, const char*);
DECLARE_REAL(int, rmdir, const char*);
DECLARE_REAL(int, mkdir, const char*, mode_t);
DECLARE_REAL(int, mkdirat, int, const char*, mode_t);
DECLARE_REAL(ssize_t, copy_file_range, int, off_t*, int, off_t*, size_t, unsigned);
DECLARE_REAL(ssize_t, sendfile, int, int, off_t*, size_t);
DECLARE_REAL(ssize_t, sendfile64, int, int, off_t*, size_t);
DECLARE_REAL(long, syscall, long, ...);

/* dlsym hands back an object pointer; POSIX makes it a function's address. */
#define RESOLVE(name)                                   \
    do {                                                \
        void* address = dlsym(RTLD_NEXT, #name);        \
        memcpy(&real_##name, &address, sizeof address); \
    } while (0)

static pthread_once_t g_once = PTHREAD_ONCE_INIT;
/* Held while an id is handed out, while a slot of g_fds is set or its id read, and for the whole
   of a record, so that a header and the bytes after it stay together in the log. It is not
   recursive: code that holds it must not call a wrapper that looks up an id. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
/* -1 means that recording is off. watched_name then answers NULL for every path, so no descriptor
   gets an id and the wrappers only pass calls on. Calls without a path or an id (sync, syncfs,
   powerloss_mark) test it themselves. */
static int g_log = -1;
static char g_folder[PATH_MAX];
static size_t g_folder_length;
static int g_refuse_offload;
static int g_refuse_noreplace;
/* Starts at 1 because an id of 0 in g_fds means "not tracked". Ids only count up, so a descriptor
   number that is closed and opened again gets a new id, and the log can tell the two opens apart. */
static int64_t g_next_id = 1;

/* What is known about one open descriptor; the index in g_fds is the descriptor number. */
struct tracked {
    int64_t id;
    /* Whether the file was opened with O_APPEND, which decides where current_offset says a write
       lands. Only meaningful while id is not 0. */
    int append;
};
/* Static storage starts zeroed, so every descriptor begins untracked, including those inherited
   from the parent process. */
static struct tracked g_fds[MAX_TRACKED_FD];

/* Runs once, through init(). The pointers are filled before the environment is read, so that the
   wrappers still work as plain pass-throughs when the recorder is not configured. */
static void resolve_all(void) {
    RESOLVE(open);
    RESOLVE(open64);
    RESOLVE(openat);
    RESOLVE(openat64);
    RESOLVE(__open_2);
    RESOLVE(__open64_2);
    RESOLVE(__openat_2);
    RESOLVE(__openat64_2);
    RESOLVE(creat);
    RESOLVE(creat64);
    RESOLVE(fopen);
    RESOLVE(fopen64);
    RESOLVE(fwrite);
    RESOLVE(fclose);
    RESOLVE(close);
    RESOLVE(write);
    RESOLVE(pwrite);
    RESOLVE(pwrite64);
    RESOLVE(ftruncate);
    RESOLVE(ftruncate64);
    RESOLVE(fsync);
    RESOLVE(fdatasync);
    RESOLVE(sync);
    RESOLVE(syncfs);
    RESOLVE(rename);
    RESOLVE(renameat);
    RESOLVE(renameat2);
    RESOLVE(link);
    RESOLVE(linkat);
    RESOLVE(unlink);
    RESOLVE(unlinkat);
    RESOLVE(remove);
    RESOLVE(rmdir);
    RESOLVE(mkdir);
    RESOLVE(mkdirat);
    RESOLVE(copy_file_range);
    RESOLVE(sendfile);
    RESOLVE(sendfile64);
    RESOLVE(syscall);

    const char* log = getenv(POWERLOSS_ENV_LOG);
    const char* folder = getenv(POWERLOSS_ENV_FOLDER);
    const char* refuse = getenv(POWERLOSS_ENV_REFUSE_OFFLOAD);
    const char* refuse_noreplace = getenv(POWERLOSS_ENV_REFUSE_NOREPLACE);
    g_refuse_offload = refuse != NULL && strcmp(refuse, "1") == 0;
    g_refuse_noreplace = refuse_noreplace != NULL && strcmp(refuse_noreplace, "1") == 0;
    /* Leaves g_log at -1, which turns recording off. The length test also guarantees that the
       strcpy below fits with its terminator. */
    if (log == NULL || folder == NULL || strlen(folder) >= sizeof g_folder) {
        return;
    }
    strcpy(g_folder, folder);
    g_folder_length = strlen(g_folder);
    /* watched_name expects the character just after the folder's length to be '/' or the end, so
       trailing slashes must go: "/tmp/w//" becomes "/tmp/w" with length 6. */
    while (g_folder_length > 1 && g_folder[g_folder_length - 1] == '/') {
        g_folder[--g_folder_length] = '\0';
    }
    /* Must be real_open: the open wrapper would call init() again from inside pthread_once.
       O_APPEND puts each write at the end of the log, also when several processes have it open,
       and O_CLOEXEC keeps the descriptor from passing to a program started by exec. */
    g_log = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

/* Each exported wrapper calls this before it touches a real_ pointer or the settings. Only the
   first call does the work, and threads that arrive meanwhile wait until it is finished. */
static void init(void) {
    pthread_once(&g_once, resolve_all);
}

/* --- paths ------------------------------------------------------------------------------- */

/* Collapses "//", "/./" and "/x/../" in an absolute path, in place. */
static void normalize(char* path) {
    /* Reads components at in and writes the kept ones at out, which never overtakes in.
       "/a/./b//../c" grows as "/a", "/a/b", back to "/a", then "/a/c". The work is purely textual:
       the path need not exist and symbolic links are not followed. */
    char* out = path;
    const char* in = path;
    while (*in != '\0') {
        while (*in == '/') {
            ++in;
        }
        const char* end = in;
        while (*end != '\0' && *end != '/') {
            ++end;
        }
        const size_t length = (size_t)(end - in);
        /* An empty component can only come from slashes at the very end, as in "/a/", so the path
           is done. */
        if (length == 0) {
            break;
        }
        if (length == 1 && in[0] == '.') {
        } else if (length == 2 && in[0] == '.' && in[1] == '.') {
            /* Steps back over the last component and its slash: after "/a/b", out points just
               behind "/a". At the root there is nothing to remove, so "/.." stays "/". */
            while (out > path && *--out != '/') {
            }
        } else {
            *out++ = '/';
            /* Source and target can overlap in the same buffer, so memcpy would not do. */
            memmove(out, in, length);
            out += length;
        }
        in = end;
    }
    /* Every component cancelled out, as in "/a/..", which leaves the root. */
    if (out == path) {
        *out++ = '/';
    }
    *out = '\0';
}

/* The absolute form of path (relative to folder descriptor dirfd); 0 when it cannot be made. */
static int absolute_path(int dirfd, const char* path, char* out) {
    /* Finds a base folder, joins it to path and normalizes the result into out, which must hold
       PATH_MAX bytes. Callers treat a 0 as a path outside the watched folder, so the call itself
       still goes ahead but is not recorded. */
    char base[PATH_MAX];
    if (path == NULL) {
        return 0;
    }
    /* With an empty base the join below gives "//tmp/a" for "/tmp/a"; normalize removes the extra
       slash. */
    if (path[0] == '/') {
        base[0] = '\0';
    } else if (dirfd == AT_FDCWD) {
        if (getcwd(base, sizeof base) == NULL) {
            return 0;
        }
    } else {
        char link[64];
        /* The kernel shows each open descriptor as a link to its path, which gives the folder's
           name back from its number. */
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        /* readlink adds no terminator, so one byte is kept free for the one set below. */
        const ssize_t length = readlink(link, base, sizeof base - 1);
        if (length < 0) {
            return 0;
        }
        base[length] = '\0';
    }
    /* snprintf returns the length the full text would have had, so this catches a path that was
       cut off, which could name a different file. */
    if (snprintf(out, PATH_MAX, "%s/%s", base, path) >= PATH_MAX) {
        return 0;
    }
    normalize(out);
    return 1;
}

/* The path relative to the watched folder, or NULL when it lies outside. */
static const char* watched_name(const char* absolute) {
    /* The result points into absolute and is valid only as long as the caller's buffer. */
    if (g_log < 0 || strncmp(absolute, g_folder, g_folder_length) != 0) {
        return NULL;
    }
    if (absolute[g_folder_length] == '\0') {
        return ".";
    }
    /* A matching prefix is not enough. For the folder "/tmp/w", the path "/tmp/w/a/b" gives "a/b",
       but "/tmp/work/a" has an 'o' after the prefix and lies outside. */
    return absolute[g_folder_length] == '/' ? absolute + g_folder_length + 1 : NULL;
}

/* --- the log ----------------------------------------------------------------------------- */

static void write_all(const void* data, size_t length) {
    /* Uses real_write because the caller may hold g_lock: the write wrapper would look up the
       descriptor's id and wait for that same lock forever. A short write continues with the rest.
       With length 0 the loop does not run, so data may then be NULL. */
    const char* bytes = data;
    while (length > 0) {
        const ssize_t written = real_write(g_log, bytes, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            abort(); /* a log with a gap would simulate the wrong states */
        }
        bytes += written;
        length -= (size_t)written;
    }
}

/* Appends one record; the caller holds g_lock. */
static void append_locked(uint32_t type, uint32_t flags, int64_t id, int64_t offset,
                          const char* first, const char* second, const void* data,
                          uint64_t data_length) {
    struct powerloss_record record;
    memset(&record, 0, sizeof record);
    record.type = type;
    record.flags = flags;
    record.id = id;
    record.offset = offset;
    /* Names are stored without a terminator, so a reader needs these lengths to find where the
       next part begins. A NULL name counts as length 0. */
    record.first_length = first ? (uint32_t)strlen(first) : 0;
    record.second_length = second ? (uint32_t)strlen(second) : 0;
    record.data_length = data_length;
    write_all(&record, sizeof record);
    write_all(first, record.first_length);
    write_all(second, record.second_length);
    write_all(data, data_length);
}

static void append(uint32_t type, uint32_t flags, int64_t id, int64_t offset, const char* first,
                   const char* second, const void* data, uint64_t data_length) {
    /* The wrappers call this after the real call, and the program must see the errno that call
       left, not one changed by writing the log. */
    const int saved = errno;
    pthread_mutex_lock(&g_lock);
    append_locked(type, flags, id, offset, first, second, data, data_length);
    pthread_mutex_unlock(&g_lock);
    errno = saved;
}

/* Returns 0 for a descriptor that is untracked or out of range, so callers use the result directly
   as a condition. */
static int64_t tracked_id(int fd) {
    if (fd < 0 || fd >= MAX_TRACKED_FD) {
        return 0;
    }
    pthread_mutex_lock(&g_lock);
    const int64_t id = g_fds[fd].id;
    pthread_mutex_unlock(&g_lock);
    return id;
}

/* Clears only the id. The old append flag can stay, since after_open sets both fields when the
   number is used again. No record is written for a close. */
static void untrack(int fd) {
    if (fd >= 0 && fd < MAX_TRACKED_FD) {
        pthread_mutex_lock(&g_lock);
        g_fds[fd].id = 0;
        pthread_mutex_unlock(&g_lock);
    }
}

/* Records an open that returned fd; existed: whether the path named something before. */
static void after_open(int fd, const char* name, int flags, int existed) {
    /* A failed open and a path outside the watched folder leave no record and no id, so later
       calls on such a descriptor are not recorded either. */
    if (fd < 0 || name == NULL) {
        return;
    }
    const int saved = errno;
    struct stat status;
    uint32_t open_flags = 0;
    /* With O_CREAT and O_TRUNC together, a new file gets only CREATED and a file that was there
       gets only TRUNCATED. */
    if ((flags & O_CREAT) && !existed) {
        open_flags |= POWERLOSS_OPEN_CREATED;
    }
    if ((flags & O_TRUNC) && existed) {
        open_flags |= POWERLOSS_OPEN_TRUNCATED;
    }
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        open_flags |= POWERLOSS_OPEN_FOLDER;
    }
    pthread_mutex_lock(&g_lock);
    /* The id is taken and the record written under one lock, so ids rise through the log and no
       other thread can log a write under this id before its open. */
    const int64_t id = g_next_id++;
    if (fd < MAX_TRACKED_FD) {
        g_fds[fd].id = id;
        g_fds[fd].append = (flags & O_APPEND) != 0;
    }
    append_locked(POWERLOSS_OPEN, open_flags, id, 0, name, NULL, NULL, 0);
    pthread_mutex_unlock(&g_lock);
    errno = saved;
}

static int exists_path(const char* absolute) {
    /* lstat looks at the name itself, so a symbolic link counts as existing even when its target
       is missing. */
    struct stat status;
    return lstat(absolute, &status) == 0;
}

/* --- opens ------------------------------------------------------------------------------- */

static int open_common(int dirfd, const char* path, int flags, mode_t mode, int has_mode) {
    init();
    char absolute[PATH_MAX];
    const char* name = absolute_path(dirfd, path, absolute) ? watched_name(absolute) : NULL;
    /* Has to be asked before the real open: with O_CREAT the name would exist afterwards in any
       case, and a new file could not be told from an old one. */
    const int existed = name != NULL && exists_path(absolute);
    int fd;
    if (dirfd == AT_FDCWD) {
        fd = has_mode ? real_open(path, flags, mode) : real_open(path, flags);
    } else {
        fd = has_mode ? real_openat(dirfd, path, flags, mode) : real_openat(dirfd, path, flags);
    }
    after_open(fd, name, flags, existed);
    return fd;
}

/* A caller of open passes the third argument only when a file may be created, by O_CREAT or as an
   unnamed temporary file. Reading it in other cases would fetch an argument that is not there. */
static int needs_mode(int flags) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE;
}

/* A macro rather than a function, because va_start works only inside the variadic function itself.
   It relies on the parameters being named path and flags. */
#define OPEN_BODY(dirfd)                       \
    mode_t mode = 0;                           \
    int has_mode = needs_mode(flags);          \
    if (has_mode) {                            \
        va_list arguments;                     \
        va_start(arguments, flags);            \
        mode = (mode_t)va_arg(arguments, int); \
        va_end(arguments);                     \
    }                                          \
    return open_common(dirfd, path, flags, mode, has_mode)

EXPORT int open(const char* path, int flags, ...) {
    OPEN_BODY(AT_FDCWD);
}
EXPORT int open64(const char* path, int flags, ...) {
    OPEN_BODY(AT_FDCWD);
}
EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    OPEN_BODY(dirfd);
}
EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    OPEN_BODY(dirfd);
}
/* These are the C library's checked forms of open for calls without a mode, so there is none to
   pass on. */
EXPORT int __open_2(const char* path, int flags) {
    return open_common(AT_FDCWD, path, flags, 0, 0);
}
EXPORT int __open64_2(const char* path, int flags) {
    return open_common(AT_FDCWD, path, flags, 0, 0);
}
EXPORT int __openat_2(int dirfd, const char* path, int flags) {
    return open_common(dirfd, path, flags, 0, 0);
}
EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
    return open_common(dirfd, path, flags, 0, 0);
}
EXPORT int creat(const char* path, mode_t mode) {
    /* creat is defined as open with exactly these flags, so it can share the same path. */
    return open_common(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, 1);
}
EXPORT int creat64(const char* path, mode_t mode) {
    return open_common(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, 1);
}

/* The open flags a stdio mode stands for. */
static int flags_of_mode(const char* mode) {
    /* Sets only what matters to after_open, without the access mode: "w+" gives O_CREAT and
       O_TRUNC, "ab" gives O_CREAT and O_APPEND, and "r+" gives 0. */
    int flags = 0;
    if (mode[0] == 'w') {
        flags = O_CREAT | O_TRUNC;
    } else if (mode[0] == 'a') {
        flags = O_CREAT | O_APPEND;
    }
    if (strchr(mode, 'x') != NULL) {
        flags |= O_EXCL;
    }
    return flags;
}

static FILE* fopen_common(const char* path, const char* mode, int large) {
    init();
    char absolute[PATH_MAX];
    const char* name = absolute_path(AT_FDCWD, path, absolute) ? watched_name(absolute) : NULL;
    const int existed = name != NULL && exists_path(absolute);
    FILE* file = large ? real_fopen64(path, mode) : real_fopen(path, mode);
    if (file != NULL) {
        /* The stream is tracked by its descriptor, so fsync(fileno(file)) or ftruncate on it finds
           the same id as fwrite does. */
        after_open(fileno(file), name, flags_of_mode(mode), existed);
    }
    return file;
}

EXPORT FILE* fopen(const char* path, const char* mode) {
    return fopen_common(path, mode, 0);
}
EXPORT FILE* fopen64(const char* path, const char* mode) {
    return fopen_common(path, mode, 1);
}

/* --- writes ------------------------------------------------------------------------------ */

/* The offset a plain write on fd lands at. */
static off_t current_offset(int fd) {
    /* In append mode the kernel writes at the end wherever the position stands: in a file of 100
       bytes the next write lands at 100 even if the position is 0. Callers must therefore ask
       before the write, while the size is still the old one. */
    if (fd < MAX_TRACKED_FD && g_fds[fd].append) {
        struct stat status;
        return fstat(fd, &status) == 0 ? status.st_size : 0;
    }
    return lseek(fd, 0, SEEK_CUR);
}

EXPORT size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    init();
    const int64_t id = tracked_id(fileno(stream));
    /* ftello includes bytes still in the stream's buffer. Two fwrites of 10 bytes to a new file
       thus get offsets 0 and 10, even if nothing has reached the file yet. */
    const off_t offset = id ? ftello(stream) : 0;
    const size_t written = real_fwrite(data, size, count, stream);
    if (id && written > 0) {
        /* fwrite counts whole items, so 3 items of 8 bytes are recorded as 24 bytes. */
        append(POWERLOSS_WRITE, 0, id, offset, NULL, NULL, data, (uint64_t)written * size);
    }
    return written;
}

EXPORT int fclose(FILE* stream) {
    init();
    /* The descriptor must be read before fclose, after which the stream may not be used. */
    untrack(fileno(stream));
    return real_fclose(stream);
}

EXPORT int close(int fd) {
    init();
    /* Before the real close: as soon as the number is free, another thread's open can receive it,
       and untracking afterwards would wipe out that new id. */
    untrack(fd);
    return real_close(fd);
}

EXPORT ssize_t write(int fd, const void* data, size_t length) {
    init();
    const int64_t id = tracked_id(fd);
    /* Taken before the write, which moves the position. Untracked descriptors skip the extra
       system call. */
    const off_t offset = id ? current_offset(fd) : 0;
    const ssize_t written = real_write(fd, data, length);
    /* A failed or empty write leaves no record, and a short write records only the bytes that were
       accepted. */
    if (id && written > 0) {
        append(POWERLOSS_WRITE, 0, id, offset, NULL, NULL, data, (uint64_t)written);
    }
    return written;
}

static ssize_t pwrite_common(int fd, const void* data, size_t length, off_t offset, int large) {
    init();
    const ssize_t written =
        large ? real_pwrite64(fd, data, length, offset) : real_pwrite(fd, data, length, offset);
    const int64_t id = tracked_id(fd);
    if (id && written > 0) {
        append(POWERLOSS_WRITE, 0, id, offset, NULL, NULL, data, (uint64_t)written);
    }
    return written;
}

EXPORT ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
    return pwrite_common(fd, data, length, offset, 0);
}
EXPORT ssize_t pwrite64(int fd, const void* data, size_t length, off_t offset) {
    return pwrite_common(fd, data, length, offset, 1);
}

static int truncate_common(int fd, off_t length, int large) {
    init();
    const int result = large ? real_ftruncate64(fd, length) : real_ftruncate(fd, length);
    const int64_t id = tracked_id(fd);
    if (id && result == 0) {
        /* The new length travels in the offset field, for cutting and extending alike. */
        append(POWERLOSS_TRUNCATE, 0, id, length, NULL, NULL, NULL, 0);
    }
    return result;
}

EXPORT int ftruncate(int fd, off_t length) {
    return truncate_common(fd, length, 0);
}
EXPORT int ftruncate64(int fd, off_t length) {
    return truncate_common(fd, length, 1);
}

/* An offloaded copy of length bytes that landed at out_offset: recorded as the bytes it copied,
 * read back from the source. */
static void record_copy(int out_fd, off_t out_offset, int in_fd, off_t in_offset, ssize_t length) {
    /* The copied bytes never pass through this process, so they are fetched again to make an
       ordinary write record. The length is what the call returned, not what was asked for. */
    const int64_t id = tracked_id(out_fd);
    if (!id || length <= 0) {
        return;
    }
    const int saved = errno;
    char* buffer = malloc((size_t)length);
    /* pread leaves the source's position as the copy left it. A failed or short read aborts, for
       the same reason as a failed log write: the record would not hold what was copied. */
    if (buffer == NULL || pread(in_fd, buffer, (size_t)length, in_offset) != length) {
        abort();
    }
    append(POWERLOSS_WRITE, 0, id, out_offset, NULL, NULL, buffer, (uint64_t)length);
    free(buffer);
    errno = saved;
}

static int refuses_offload(int in_fd, int out_fd) {
    /* One tracked end is enough, so copies wholly outside the watched folder still work when the
       refusal is switched on. */
    return g_refuse_offload && (tracked_id(in_fd) || tracked_id(out_fd));
}

EXPORT ssize_t copy_file_range(int in_fd, off_t* in_offset, int out_fd, off_t* out_offset,
                               size_t length, unsigned flags) {
    init();
    /* Answers before the real call, so nothing has been copied and the program can fall back to
       another way of copying from the same offsets. */
    if (refuses_offload(in_fd, out_fd)) {
        errno = EXDEV;
        return -1;
    }
    /* Both offsets must be read first, because the call advances them. If *in_offset is 0 and 4096
       bytes are copied, it holds 4096 afterwards, and the record would point behind the data. */
    const off_t from = in_offset ? *in_offset : lseek(in_fd, 0, SEEK_CUR);
    const off_t to = out_offset ? *out_offset : current_offset(out_fd);
    const ssize_t copied =
        real_copy_file_range(in_fd, in_offset, out_fd, out_offset, length, flags);
    record_copy(out_fd, to, in_fd, from, copied);
    return copied;
}

static ssize_t sendfile_common(int out_fd, int in_fd, off_t* offset, size_t count, int large) {
    init();
    if (refuses_offload(in_fd, out_fd)) {
        errno = EXDEV;
        return -1;
    }
    const off_t from = offset ? *offset : lseek(in_fd, 0, SEEK_CUR);
    /* sendfile has no offset for its output, so the bytes land where a plain write would. */
    const off_t to = current_offset(out_fd);
    const ssize_t copied = large ? real_sendfile64(out_fd, in_fd, offset, count)
                                 : real_sendfile(out_fd, in_fd, offset, count);
    record_copy(out_fd, to, in_fd, from, copied);
    return copied;
}

EXPORT ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t count) {
    return sendfile_common(out_fd, in_fd, offset, count, 0);
}
EXPORT ssize_t sendfile64(int out_fd, int in_fd, off_t* offset, size_t count) {
    return sendfile_common(out_fd, in_fd, offset, count, 1);
}

/* Boost asks for copy_file_range through syscall(), for C libraries that lack the wrapper. */
EXPORT long syscall(long number, ...) {
    /* A Linux system call takes at most six arguments, and the number passed is not known here, so
       six are collected and handed on. */
    long arguments[6];
    va_list list;
    va_start(list, number);
    for (int i = 0; i < 6; ++i) {
        arguments[i] = va_arg(list, long);
    }
    va_end(list);
    init();
    /* Goes through the wrapper above, so that refusal and recording apply as they do to a direct
       call. Other numbers are forwarded without a record. */
    if (number == SYS_copy_file_range) {
        return copy_file_range((int)arguments[0], (off_t*)arguments[1], (int)arguments[2],
                               (off_t*)arguments[3], (size_t)arguments[4], (unsigned)arguments[5]);
    }
    return real_syscall(number, arguments[0], arguments[1], arguments[2], arguments[3],
                        arguments[4], arguments[5]);
}

/* --- syncs ------------------------------------------------------------------------------- */

EXPORT int fsync(int fd) {
    init();
    const int result = real_fsync(fd);
    const int64_t id = tracked_id(fd);
    /* A failed sync gives no promise about the data, so it leaves no record. */
    if (id && result == 0) {
        append(POWERLOSS_SYNC, 0, id, 0, NULL, NULL, NULL, 0);
    }
    return result;
}

EXPORT int fdatasync(int fd) {
    init();
    const int result = real_fdatasync(fd);
    const int64_t id = tracked_id(fd);
    if (id && result == 0) {
        /* The flag 1 marks fdatasync; fsync writes 0. */
        append(POWERLOSS_SYNC, 1, id, 0, NULL, NULL, NULL, 0);
    }
    return result;
}

/* A whole-system or whole-volume sync: id -1 stands for everything. */
EXPORT void sync(void) {
    init();
    real_sync();
    /* There is no tracked id to test here, so g_log is tested instead. The id -1 cannot clash with
       an open's, since those start at 1. */
    if (g_log >= 0) {
        append(POWERLOSS_SYNC, 0, -1, 0, NULL, NULL, NULL, 0);
    }
}

EXPORT int syncfs(int fd) {
    init();
    const int result = real_syncfs(fd);
    if (g_log >= 0 && result == 0) {
        append(POWERLOSS_SYNC, 0, -1, 0, NULL, NULL, NULL, 0);
    }
    return result;
}

/* --- folder entries ---------------------------------------------------------------------- */

static void record_names(uint32_t type, int first_dirfd, const char* first, int second_dirfd,
                         const char* second) {
    /* The wrappers call this after the change has succeeded. The old name may be gone by then, but
       making a path absolute needs only its text and the folder it is relative to. */
    char first_absolute[PATH_MAX];
    char second_absolute[PATH_MAX];
    const char* first_name =
        absolute_path(first_dirfd, first, first_absolute) ? watched_name(first_absolute) : NULL;
    const char* second_name = NULL;
    if (second != NULL && absolute_path(second_dirfd, second, second_absolute)) {
        second_name = watched_name(second_absolute);
    }
    /* One name inside is enough, because a file moved in or out changes the watched folder too.
       With the folder "/tmp/w", renaming "/tmp/x" to "/tmp/w/a" records "" and "a"; the other way
       round it records "a" and a second name of length 0. */
    if (first_name != NULL || second_name != NULL) {
        append(type, 0, 0, 0, first_name ? first_name : "", second_name, NULL, 0);
    }
}

EXPORT int rename(const char* from, const char* to) {
    init();
    const int result = real_rename(from, to);
    if (result == 0) {
        record_names(POWERLOSS_RENAME, AT_FDCWD, from, AT_FDCWD, to);
    }
    return result;
}

EXPORT int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
    init();
    const int result = real_renameat(from_dirfd, from, to_dirfd, to);
    if (result == 0) {
        record_names(POWERLOSS_RENAME, from_dirfd, from, to_dirfd, to);
    }
    return result;
}

EXPORT int renameat2(int from_dirfd, const char* from, int to_dirfd, const char* to,
                     unsigned flags) {
    init();
    /* Refuses before anything is renamed, and for any path, not just those in the watched folder.
       Calls without RENAME_NOREPLACE still go through. */
    if (g_refuse_noreplace && (flags & RENAME_NOREPLACE)) {
        errno = EINVAL;
        return -1;
    }
    const int result = real_renameat2(from_dirfd, from, to_dirfd, to, flags);
    if (result == 0) {
        record_names(POWERLOSS_RENAME, from_dirfd, from, to_dirfd, to);
    }
    return result;
}

EXPORT int link(const char* from, const char* to) {
    init();
    const int result = real_link(from, to);
    if (result == 0) {
        record_names(POWERLOSS_LINK, AT_FDCWD, from, AT_FDCWD, to);
    }
    return result;
}

EXPORT int linkat(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
    init();
    const int result = real_linkat(from_dirfd, from, to_dirfd, to, flags);
    if (result == 0) {
        record_names(POWERLOSS_LINK, from_dirfd, from, to_dirfd, to);
    }
    return result;
}

EXPORT int unlink(const char* path) {
    init();
    const int result = real_unlink(path);
    if (result == 0) {
        record_names(POWERLOSS_UNLINK, AT_FDCWD, path, AT_FDCWD, NULL);
    }
    return result;
}

EXPORT int unlinkat(int dirfd, const char* path, int flags) {
    init();
    const int result = real_unlinkat(dirfd, path, flags);
    if (result == 0) {
        /* With AT_REMOVEDIR this call removes a folder, and that too is recorded as an unlink. The
           second name is NULL, so its folder descriptor is not used. */
        record_names(POWERLOSS_UNLINK, dirfd, path, AT_FDCWD, NULL);
    }
    return result;
}

EXPORT int remove(const char* path) {
    init();
    const int result = real_remove(path);
    if (result == 0) {
        record_names(POWERLOSS_UNLINK, AT_FDCWD, path, AT_FDCWD, NULL);
    }
    return result;
}

EXPORT int rmdir(const char* path) {
    init();
    const int result = real_rmdir(path);
    if (result == 0) {
        /* Removing a folder has no record type of its own: rmdir, like remove on a folder, writes
           the same record as unlink. */
        record_names(POWERLOSS_UNLINK, AT_FDCWD, path, AT_FDCWD, NULL);
    }
    return result;
}

EXPORT int mkdir(const char* path, mode_t mode) {
    init();
    const int result = real_mkdir(path, mode);
    if (result == 0) {
        record_names(POWERLOSS_MKDIR, AT_FDCWD, path, AT_FDCWD, NULL);
    }
    return result;
}

EXPORT int mkdirat(int dirfd, const char* path, mode_t mode) {
    init();
    const int result = real_mkdirat(dirfd, path, mode);
    if (result == 0) {
        record_names(POWERLOSS_MKDIR, dirfd, path, AT_FDCWD, NULL);
    }
    return result;
}

/* --- marks ------------------------------------------------------------------------------- */

/* Lets the program under test note a moment in the log (found with dlsym, so that it runs
 * unchanged without the recorder). */
EXPORT void powerloss_mark(const char* text) {
    init();
    if (g_log >= 0) {
        /* The text goes where other records keep their first path, unchanged and not checked
           against the watched folder. */
        append(POWERLOSS_MARK, 0, 0, 0, text, NULL, NULL, 0);
    }
}
