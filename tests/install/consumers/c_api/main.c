/* A C host: converts the sample 1.3 session to 2.0 through the installed library. */
#include <mixer_session/convert_session.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    char source[4096];
    char dest[4096];
    bool (*convert)(const char*, const char*, uint64_t, int32_t, int32_t) = KVTR_ConvertSession;
    if (argc != 2) {
        fprintf(stderr, "usage: consumer SESSIONS_DIR\n");
        return 2;
    }
    snprintf(source, sizeof source, "%s/sample-1.3.session", argv[1]);
    snprintf(dest, sizeof dest, "%s/c-consumer-2.0.session", argv[1]);
    if (!convert(source, dest, 1, 2, 0)) {
        fprintf(stderr, "conversion failed\n");
        return 1;
    }
    return 0;
}
