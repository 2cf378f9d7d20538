/* Conversion of a mixer session file between schema versions.
 *
 * This header is valid C and C++. The function has C linkage and is the library's only
 * conversion service. */
#ifndef MIXER_SESSION_CONVERT_SESSION_H
#define MIXER_SESSION_CONVERT_SESSION_H

#include <mixer_session/export.h>

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdbool.h>
#include <stdint.h>
#endif

/* Converts the session at in_sourcePath into in_destPath at schema version
 * in_destMajor.in_destMinor.
 *
 * When the two paths differ, whatever stands at in_destPath (with its -journal, -wal and -shm
 * companions) is removed first and replaced by a fresh copy of the source; the source is only
 * read. When both name the same file, however spelled, that file is converted in place. A
 * destination that another connection holds open, or a pair of names where one is the other's
 * -journal, -wal or -shm companion, is refused before anything changes.
 *
 * Returns true when the migration step committed and false when it was refused or rolled back
 * (the reason is written to the diagnostic channel: standard error on POSIX systems, the
 * debugger output on Windows). Failures outside the step leave the call as C++ exceptions
 * (see <mixer_session/sql_errors.h> and boost::filesystem::filesystem_error); a C caller must
 * not let them reach C frames.
 *
 * Both paths must be non-null, zero-terminated and UTF-8. */
MIXER_SESSION_EXPORT bool KVTR_ConvertSession(const char* in_sourcePath, const char* in_destPath,
                                              uint64_t in_applicationType, int32_t in_destMajor,
                                              int32_t in_destMinor);

#ifdef __cplusplus
}
#endif

#endif
