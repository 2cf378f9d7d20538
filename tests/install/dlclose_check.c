/* dlclose_check LIBRARY SOURCE DEST
 * Loads the library with dlopen, converts SOURCE to 2.0 as DEST through it (and once more from a
 * missing file, which goes through Boost.System's error categories), unloads it with dlclose and
 * fails unless the library has left the process: dlopen with RTLD_NOLOAD finds nothing and no
 * mapping of its file remains. A symbol bound as STB_GNU_UNIQUE, for one, would keep it mapped. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef int (*convert_call)(const char*, const char*, uint64_t, int32_t, int32_t, void*);

/* Whether /proc/self/maps shows a mapping of a file whose name contains the given text. */
static int mapped(const char* in_name) {
    char line[4096];
    int found = 0;
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) {
        perror("/proc/self/maps");
        return 1;
    }
    while (fgets(line, sizeof line, maps) != NULL) {
        if (strstr(line, in_name) != NULL) {
            found = 1;
        }
    }
    fclose(maps);
    return found;
}

int main(int argc, char** argv) {
    void* library;
    convert_call convert;
    char missing[4096];
    if (argc != 4) {
        fprintf(stderr, "usage: dlclose_check LIBRARY SOURCE DEST\n");
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    *(void**)&convert = dlsym(library, "mixer_session_convert");
    if (convert == NULL || convert(argv[2], argv[3], 1, 2, 0, NULL) != 0) {
        fprintf(stderr, "the conversion through the loaded library failed\n");
        return 1;
    }
    snprintf(missing, sizeof missing, "%s.missing", argv[2]);
    if (convert(missing, argv[3], 1, 2, 0, NULL) == 0) {
        fprintf(stderr, "a missing source converted\n");
        return 1;
    }
    if (!mapped("libmixer_session")) {
        fprintf(stderr, "the loaded library does not show in /proc/self/maps\n");
        return 1;
    }
    if (dlclose(library) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        return 1;
    }
    if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != NULL) {
        fprintf(stderr, "the library is still loaded after dlclose\n");
        return 1;
    }
    if (mapped("libmixer_session")) {
        fprintf(stderr, "the library is still mapped after dlclose\n");
        return 1;
    }
    printf("dlclose unloaded the library\n");
    return 0;
}
