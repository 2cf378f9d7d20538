/* A C host: converts the sample 1.3 session to 2.0 through the installed library, with both
 * entry points, and gets a status, never an exception, for a missing file and a null path. */
#include <mixer_session/convert_session.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int in_condition, const char* in_what) {
    if (!in_condition) {
        fprintf(stderr, "FAILED: %s\n", in_what);
        ++failures;
    }
}

/* Whether the field holds its terminator. */
static int terminated(const char* in_field, size_t in_size) {
    return memchr(in_field, '\0', in_size) != NULL;
}

int main(int argc, char** argv) {
    char source[4096];
    char dest[4096];
    char missing[4096];
    char scratch[4096];
    mixer_session_report report;
    mixer_session_status status;
    bool (*convert)(const char*, const char*, uint64_t, int32_t, int32_t) = KVTR_ConvertSession;
    if (argc != 2) {
        fprintf(stderr, "usage: consumer SESSIONS_DIR\n");
        return 2;
    }
    snprintf(source, sizeof source, "%s/sample-1.3.session", argv[1]);
    snprintf(dest, sizeof dest, "%s/c-consumer-2.0.session", argv[1]);
    snprintf(missing, sizeof missing, "%s/no-such.session", argv[1]);
    /* The failing calls get a destination of their own: a missing source removes the old
     * destination, and the converted one is read back after this program ends. */
    snprintf(scratch, sizeof scratch, "%s/c-consumer-scratch.session", argv[1]);
    check(convert(source, dest, 1, 2, 0), "KVTR_ConvertSession converts the sample");

    memset(&report, 0xFF, sizeof report);
    report.size = sizeof report;
    status = mixer_session_convert(source, dest, 1, 2, 0, &report);
    check(status == MIXER_SESSION_OK, "mixer_session_convert converts the sample");
    check(report.step == MIXER_SESSION_STEP_UPGRADE, "the upgrade ran");
    check(report.major_after == 2 && report.minor_after == 1, "the upgrade stamps 2.1");

    /* A missing file leaves KVTR_ConvertSession as a C++ exception, which would end a C host;
     * mixer_session_convert returns its status instead. */
    memset(&report, 0xFF, sizeof report);
    report.size = sizeof report;
    status = mixer_session_convert(missing, scratch, 1, 2, 0, &report);
    check(status == MIXER_SESSION_SOURCE_ERROR, "a missing source is a source error");
    check(strcmp(mixer_session_status_name(status), "source error") == 0, "the status's name");
    check(report.step == MIXER_SESSION_STEP_NONE && report.major_before == -1,
          "no step and no version for a missing source");
    check(terminated(report.failed_call, sizeof report.failed_call) &&
              terminated(report.sql, sizeof report.sql) &&
              terminated(report.message, sizeof report.message) &&
              terminated(report.diagnostic, sizeof report.diagnostic),
          "every text field is terminated");
    check(strstr(report.message, "no-such.session") != NULL, "the message names the file");

    status = mixer_session_convert(missing, missing, 1, 2, 0, NULL);
    check(status == MIXER_SESSION_SOURCE_ERROR, "a missing file in place, without a report");
    status = mixer_session_convert(NULL, scratch, 1, 2, 0, NULL);
    check(status == MIXER_SESSION_INVALID_ARGUMENT, "a null path is refused");

    /* The options: an existing destination is kept when replacing is off. */
    {
        mixer_session_options options = {.size = sizeof options, .flags = MIXER_SESSION_NO_REPLACE};
        status = mixer_session_convert_with_options(source, dest, 1, 2, 0, &options, NULL);
        check(status == MIXER_SESSION_DESTINATION_EXISTS, "an existing destination is kept");
        check(strcmp(mixer_session_status_name(status), "destination exists") == 0,
              "the new status's name");
        options.flags = MIXER_SESSION_KEEP_APPLICATION_TYPE;
        memset(&report, 0xFF, sizeof report);
        report.size = sizeof report;
        status = mixer_session_convert_with_options(source, scratch, 1, 2, 0, &options, &report);
        check(status == MIXER_SESSION_OK && report.application_type_after == 0,
              "the sample keeps its application type 0");
    }

    /* A host built against a shorter struct: nothing is written past its size. */
    memset(&report, 0xFF, sizeof report);
    report.size = (uint32_t)offsetof(mixer_session_report, failed_call);
    status = mixer_session_convert(missing, scratch, 1, 2, 0, &report);
    check(status == MIXER_SESSION_SOURCE_ERROR, "the short report's status");
    check(report.os_error != -1 && (unsigned char)report.failed_call[0] == 0xFF &&
              (unsigned char)report.diagnostic[sizeof report.diagnostic - 1] == 0xFF,
          "the short report is written up to its size only");
    return failures == 0 ? 0 : 1;
}
