/* Preloaded into a conversion: the moment the process changes the mode of the name given in
 * MIXER_SESSION_TEST_SWAP_NAME, the symbolic link at MIXER_SESSION_TEST_SWAP_LINK is renamed over
 * that name first, as another user racing in a shared folder would. A look at a name followed by
 * a mode change through the name then always loses the race. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* dlsym hands back an object pointer; POSIX makes it a function's address. */
static void* next_definition(const char* in_name) {
    return dlsym(RTLD_NEXT, in_name);
}

static void swap_if_named(const char* in_path) {
    const char* name = getenv("MIXER_SESSION_TEST_SWAP_NAME");
    const char* link = getenv("MIXER_SESSION_TEST_SWAP_LINK");
    if (name != NULL && link != NULL && in_path != NULL && strcmp(in_path, name) == 0) {
        rename(link, name);
    }
}

__attribute__((visibility("default"))) int chmod(const char* in_path, mode_t in_mode) {
    int (*real)(const char*, mode_t);
    void* address = next_definition("chmod");
    memcpy(&real, &address, sizeof address);
    swap_if_named(in_path);
    return real(in_path, in_mode);
}

__attribute__((visibility("default"))) int fchmodat(int in_folder, const char* in_path,
                                                    mode_t in_mode, int in_flags) {
    int (*real)(int, const char*, mode_t, int);
    void* address = next_definition("fchmodat");
    memcpy(&real, &address, sizeof address);
    swap_if_named(in_path);
    return real(in_folder, in_path, in_mode, in_flags);
}
