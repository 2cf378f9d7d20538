/* Prints where the C compiler puts each field of the structs that hosts declare themselves, one
 * line per field: "STRUCT FIELD OFFSET SIZE", and "STRUCT . 0 SIZEOF" for the whole struct. The
 * ctypes and P/Invoke tests compare their own declarations with these lines, so that a field
 * declared in the wrong place, of the wrong width, or missing fails a test. */
#include <mixer_session/convert_session.h>

#include <stddef.h>
#include <stdio.h>

#define STRUCT(type) printf("%s . 0 %zu\n", #type, sizeof(type))
#define FIELD(type, field) \
    printf("%s %s %zu %zu\n", #type, #field, offsetof(type, field), sizeof(((type*)0)->field))

int main(void) {
    STRUCT(mixer_session_report);
    FIELD(mixer_session_report, size);
    FIELD(mixer_session_report, step);
    FIELD(mixer_session_report, major_before);
    FIELD(mixer_session_report, minor_before);
    FIELD(mixer_session_report, major_after);
    FIELD(mixer_session_report, minor_after);
    FIELD(mixer_session_report, application_type_before);
    FIELD(mixer_session_report, application_type_after);
    FIELD(mixer_session_report, sqlite_code);
    FIELD(mixer_session_report, os_error);
    FIELD(mixer_session_report, failed_call);
    FIELD(mixer_session_report, sql);
    FIELD(mixer_session_report, message);
    FIELD(mixer_session_report, diagnostic);

    STRUCT(mixer_session_options);
    FIELD(mixer_session_options, size);
    FIELD(mixer_session_options, flags);
    FIELD(mixer_session_options, progress);
    FIELD(mixer_session_options, progress_context);

    STRUCT(mixer_session_info);
    FIELD(mixer_session_info, size);
    FIELD(mixer_session_info, layout);
    FIELD(mixer_session_info, major);
    FIELD(mixer_session_info, minor);
    FIELD(mixer_session_info, application_type);
    FIELD(mixer_session_info, step);
    FIELD(mixer_session_info, already_migrated);
    FIELD(mixer_session_info, already_migrated_reason);
    FIELD(mixer_session_info, sqlite_code);
    FIELD(mixer_session_info, os_error);
    FIELD(mixer_session_info, message);
    FIELD(mixer_session_info, info_kind);
    FIELD(mixer_session_info, version_problem);
    FIELD(mixer_session_info, sqlite_message);
    return 0;
}
