/* Conversion of a mixer session file between schema versions.
 *
 * This header is valid C and C++. Its functions have C linkage. Two entry points share one
 * implementation:
 *
 *  - mixer_session_convert never throws and writes nothing to standard error or the debugger
 *    channel: it returns a status and, when asked, fills a report of plain fixed-size fields.
 *    Hosts written in C, Python (ctypes), C# (P/Invoke) or built with another compiler use it.
 *  - KVTR_ConvertSession returns a bool, writes a failed step's diagnostic to the debugger
 *    channel and lets every other failure leave as a C++ exception. */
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

/* In C++ the status and step enumerations have int as their underlying type, so every integer a
 * host stored and passes back is one of their values (an enumeration without one holds only the
 * values its enumerators' bits can form: reading 99 as a status would be undefined). */
#ifdef __cplusplus
#define MIXER_SESSION_INT_ENUM : int
#else
#define MIXER_SESSION_INT_ENUM
#endif

/* What a conversion came to. The values are fixed: hosts store and compare them as integers. */
typedef enum mixer_session_status MIXER_SESSION_INT_ENUM {
    /* The migration step committed. */
    MIXER_SESSION_OK = 0,
    /* A statement of the step failed and the step was rolled back: the destination holds the
     * unconverted copy. The report names the failed call, its SQL and SQLite's code. (A step
     * that fails for a lock, a full volume or memory is rolled back too, and reported as
     * MIXER_SESSION_BUSY, MIXER_SESSION_NO_ROOM or MIXER_SESSION_INTERNAL_ERROR.) */
    MIXER_SESSION_ROLLED_BACK = 1,
    /* The source is missing, unreadable or not a regular file. This call refuses every such
     * source before it touches the destination, which stays as it was (KVTR_ConvertSession's
     * rule differs: a missing source removes the existing destination). */
    MIXER_SESSION_SOURCE_ERROR = 2,
    /* The destination cannot be replaced, is in use by another connection, is a companion name
     * (-journal, -wal, -shm) of the source or the source of its, is not a regular file, or has
     * a name so long that its -journal would not fit the folder. Refused before anything of the
     * destination is removed. */
    MIXER_SESSION_DESTINATION_ERROR = 3,
    /* The destination's volume has no room for the copy, or filled up during the step. */
    MIXER_SESSION_NO_ROOM = 4,
    /* The file is not an SQLite database, or it has no info table. */
    MIXER_SESSION_NOT_A_SESSION = 5,
    /* Another connection holds the file locked (SQLITE_BUSY or SQLITE_LOCKED), or kept changing
     * a WAL source that this caller may only read for the whole wait. */
    MIXER_SESSION_BUSY = 6,
    /* A null or empty path, or options this library does not know. */
    MIXER_SESSION_INVALID_ARGUMENT = 7,
    /* Out of memory, or anything else unexpected. */
    MIXER_SESSION_INTERNAL_ERROR = 8,
    /* MIXER_SESSION_NO_REPLACE: something stands at the destination, or appeared there while
     * the conversion ran. Nothing was changed. */
    MIXER_SESSION_DESTINATION_EXISTS = 9,
    /* MIXER_SESSION_IN_PLACE_GUARDED: the source changed (or was in use) while it was being
     * converted. The source was left as it is and the conversion was discarded. */
    MIXER_SESSION_SOURCE_CHANGED = 10,
    /* The progress callback of mixer_session_options asked the conversion to stop. The
     * destination is what it was before the call, whatever the flags, and nothing was left
     * beside it. */
    MIXER_SESSION_CANCELLED = 11
} mixer_session_status;

/* The migration step a conversion chose. */
typedef enum mixer_session_step MIXER_SESSION_INT_ENUM {
    /* No step ran: the conversion failed before the version was read. */
    MIXER_SESSION_STEP_NONE = 0,
    /* 1.3 to 2.0 (the upgrade stamps 2.1). */
    MIXER_SESSION_STEP_UPGRADE = 1,
    /* 2.0 to 1.3. */
    MIXER_SESSION_STEP_DOWNGRADE = 2,
    /* Every other pair of versions: the default migration, which writes no version. */
    MIXER_SESSION_STEP_DEFAULT = 3
} mixer_session_step;

/* A number of the report's schema versions that the stored 64-bit value does not fit: the
 * value lies outside -2147483647 to 2147483647 (INT32_MIN itself included). */
#define MIXER_SESSION_VERSION_OUT_OF_RANGE (-2147483647 - 1)

/* The facts of one conversion. Every field has a fixed size and a fixed place, so that ctypes
 * and P/Invoke can declare the struct; later versions add fields at the end only.
 *
 * The caller sets size to sizeof(mixer_session_report) (its own idea of it). The library
 * writes only the fields that lie entirely within size bytes, so a host built against an older,
 * shorter struct keeps working. Every text field it writes is zero-terminated and cut at a UTF-8
 * character boundary when the text is longer than the field. */
typedef struct mixer_session_report {
    /* Set by the caller to sizeof(mixer_session_report). */
    uint32_t size;
    /* The mixer_session_step that ran, or was attempted. */
    int32_t step;
    /* The schema version of the destination before and after the step; -1 where unknown (no
     * copy was made, no info row, or the file could not be read). The file stores each number as
     * a 64-bit integer: one outside -2147483647 to 2147483647 is given as
     * MIXER_SESSION_VERSION_OUT_OF_RANGE, which no number within that range is. Such a
     * version is never taken for 1.3 or 2.0: it takes the default migration. */
    int32_t major_before, minor_before, major_after, minor_after;
    /* info.application_type of the destination before and after the step; -1 where unknown. */
    int64_t application_type_before, application_type_after;
    /* SQLite's extended result code of the failure, 0 when none. */
    int32_t sqlite_code;
    /* The operating system's error code, 0 when none: errno on POSIX, and always a GetLastError
     * code on Windows (also for conditions the library finds itself, such as
     * ERROR_SHARING_VIOLATION for a destination in use). */
    int32_t os_error;
    /* The call that failed: an SQLite call of the access layer ("sqlite3_open_v2",
     * "sqlite3_prepare_v2", "step done", ...), a file-system operation ("file_size",
     * "copy_file", "remove", ...), or "prepare_destination" for a destination the preparation
     * refuses. Empty when nothing failed. */
    char failed_call[64];
    /* The SQL text of the failed statement, cut to fit. */
    char sql[512];
    /* One line for a person, for a success too. */
    char message[256];
    /* The library's full diagnostic text of the failure (what KVTR_ConvertSession writes to the
     * debugger channel for a failed step), cut to fit. */
    char diagnostic[4096];
} mixer_session_report;

/* Choices of mixer_session_convert_with_options, or-ed together in
 * mixer_session_options.flags. */
typedef enum mixer_session_option_flag {
    /* Keep the session's own application type: the application_type argument is used only for a
     * session that has none. One call, one copy. */
    MIXER_SESSION_KEEP_APPLICATION_TYPE = 1,
    /* Refuse an existing destination with MIXER_SESSION_DESTINATION_EXISTS, also one that
     * appears while the conversion runs: the result takes the destination's name only if the
     * name is still free. */
    MIXER_SESSION_NO_REPLACE = 2,
    /* Keep the old destination on every failure: only a committed conversion replaces it. (By
     * default a failed step leaves the destination holding an unconverted copy of the source.) */
    MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE = 4,
    /* Source and destination name one file: convert a copy beside it and put the result over the
     * source only if the source did not change meanwhile and no other connection is using it (in
     * a transaction, or, in WAL mode, open at all); otherwise MIXER_SESSION_SOURCE_CHANGED and
     * the source stays as it is. A power cut leaves the old session or the converted one under
     * its name. Windows replaces no open file: there any process holding the source open, even
     * an idle connection, is a source in use. */
    MIXER_SESSION_IN_PLACE_GUARDED = 8
} mixer_session_option_flag;

/* The part of a conversion that a progress callback reports on. */
typedef enum mixer_session_phase MIXER_SESSION_INT_ENUM {
    /* The source is copied: work counts bytes of the source and its WAL. */
    MIXER_SESSION_PHASE_COPYING = 1,
    /* The migration step runs on the copy: work counts the step's own units, which grow evenly
     * with the rows it reads and writes. */
    MIXER_SESSION_PHASE_CONVERTING = 2,
    /* The converted copy is made durable (one sync, which the system does in one call: no
     * progress is reported while it runs) and takes the destination's name: work is 0 of 1,
     * then 1 of 1. A request to stop made at the phase's start is honoured; after it the call
     * ends OK. */
    MIXER_SESSION_PHASE_PUBLISHING = 3
} mixer_session_phase;

/* Reports how far a conversion has come: phase (a mixer_session_phase), the work done of the
 * phase's total (done never decreases within a phase and ends equal to total). Called on the
 * caller's thread, inside the conversion call, at least every 100 ms of work and at most every
 * few milliseconds, always once when a phase starts and once when it ends. Returning non-zero
 * asks the conversion to stop: the call then ends with MIXER_SESSION_CANCELLED soon after, also
 * from inside a long statement. A host that cancels from another thread sets a flag that the
 * callback reads. The callback must not call into this library. */
typedef int32_t (*mixer_session_progress_callback)(void* context, int32_t phase, uint64_t done,
                                                   uint64_t total);

/* What mixer_session_convert_with_options should do beyond mixer_session_convert. As with the
 * report, the caller sets size to sizeof(mixer_session_options) (its own idea of it); fields
 * beyond size read as zero, so that later versions can add fields at the end. Every field within
 * size is read: start from a zeroed struct (C: "= {0}" or designated initializers; C++: "{}")
 * and set the fields wanted. */
typedef struct mixer_session_options {
    /* Set by the caller to sizeof(mixer_session_options). */
    uint32_t size;
    /* mixer_session_option_flag values, or-ed together; 0 behaves as mixer_session_convert. */
    uint32_t flags;
    /* Since 1.1. Called with the conversion's progress (NULL: none), and with
     * progress_context as its first argument. */
    mixer_session_progress_callback progress;
    void* progress_context;
} mixer_session_options;

/* The layout a session's tables show, whatever version its info row states. */
typedef enum mixer_session_layout MIXER_SESSION_INT_ENUM {
    /* None of the layouts below. */
    MIXER_SESSION_LAYOUT_UNKNOWN = 0,
    /* The 1.3 tables: recall_safe_presets, recall_safe_fields, plug_scope,
     * channel_recall_safe, snapshot.scope_id, plug.recall_safe. */
    MIXER_SESSION_LAYOUT_1_3 = 1,
    /* The 2.0 tables: chainer_recall_safe and the scope flags in snapshot, none of the 1.3
     * ones. */
    MIXER_SESSION_LAYOUT_2_0 = 2,
    /* The tables the default migration adds: snapshot.tempo and routing_type. */
    MIXER_SESSION_LAYOUT_DEFAULT_MIGRATED = 3
} mixer_session_layout;

/* What a session file is, and what a conversion of it to a target version would do. Size-prefixed
 * as mixer_session_report: the library writes only the fields within size, and later versions
 * add fields at the end only. */
typedef struct mixer_session_info {
    /* Set by the caller to sizeof(mixer_session_info). */
    uint32_t size;
    /* A mixer_session_layout. */
    int32_t layout;
    /* The schema version as stored in the first row of info (64-bit, as SQLite stores it);
     * -1 for each where there is none (no info row, or no such column). */
    int64_t major, minor;
    /* info.application_type of the first row; -1 where there is none. */
    int64_t application_type;
    /* For the target version given to mixer_session_inspect: the step a conversion would run
     * (MIXER_SESSION_STEP_NONE without a target or without a stored version). */
    int32_t step;
    /* 1 when the file already is what a conversion to the target makes, so that converting it
     * again would be wrong or do nothing (a 2.1 session asked for 2.0, what the upgrade makes;
     * a session asked for a default migration that already has its tables); 0 otherwise. */
    int32_t already_migrated;
    /* Why it is already migrated, for a person; empty when it is not. */
    char already_migrated_reason[128];
    /* SQLite's extended result code of a failure, 0 when none. */
    int32_t sqlite_code;
    /* The operating system's error code, as in mixer_session_report. */
    int32_t os_error;
    /* One line for a person, for a success too. */
    char message[256];
    /* What info is: 0 none, 1 a table, 2 a view (read as the table would be). */
    int32_t info_kind;
    /* Why the version queries on info do not compile (SQLite's message, with major and minor
     * then -1); empty when they do. */
    char version_problem[256];
    /* SQLite's own message of a failure to read the file ("file is not a database", ...);
     * empty when none. */
    char sqlite_message[256];
} mixer_session_info;

/* Reads what the session at path is, changing nothing: no byte of it, and nothing created beside
 * it (no -journal, -wal or -shm), also for a caller who may only read it. It reads one committed
 * state, by the rules the conversion's copy follows (a hot journal is played into a private copy,
 * a WAL session is read with its WAL), and waits for a host's lock as the conversion does. With
 * target_major and target_minor at or above 0, it also says which step a conversion to that
 * version would run and whether the file is already migrated; -1, -1 asks for no target.
 *
 * Returns MIXER_SESSION_OK when the file was read (info filled), or the status a conversion would
 * give for the same failure: MIXER_SESSION_SOURCE_ERROR, MIXER_SESSION_NOT_A_SESSION,
 * MIXER_SESSION_BUSY, MIXER_SESSION_INVALID_ARGUMENT (a null or empty path, names refused as by
 * mixer_session_convert, info NULL or its size smaller than the first version of the struct),
 * MIXER_SESSION_INTERNAL_ERROR. Never throws; writes nothing to standard error or the debugger
 * channel. */
MIXER_SESSION_EXPORT mixer_session_status mixer_session_inspect(const char* path,
                                                                int32_t target_major,
                                                                int32_t target_minor,
                                                                mixer_session_info* info);

/* What a schema object listed by mixer_session_list_objects is. */
typedef enum mixer_session_object_kind MIXER_SESSION_INT_ENUM {
    MIXER_SESSION_OBJECT_TABLE = 1,
    MIXER_SESSION_OBJECT_INDEX = 2,
    MIXER_SESSION_OBJECT_TRIGGER = 3,
    MIXER_SESSION_OBJECT_VIEW = 4
} mixer_session_object_kind;

/* One table, index, trigger or view of a session. The library sets size to its own
 * sizeof(mixer_session_object); a host reads the fields that lie within it. Every text is UTF-8
 * (SQLite's text) and valid only during the callback. */
typedef struct mixer_session_object {
    uint32_t size;
    /* A mixer_session_object_kind. */
    int32_t kind;
    const char* name;
    /* An index's or trigger's table; a table's or view's own name. */
    const char* table;
    /* The CREATE statement kept in sqlite_master. */
    const char* sql;
    /* A table's rows; -1 for a table that cannot be counted, and for the other kinds. */
    int64_t rows;
    /* A table's columns, in order; none for the other kinds. */
    uint32_t column_count;
    const char* const* columns;
    /* A view that cannot be read: why (SQLite's message); NULL otherwise. */
    const char* problem;
} mixer_session_object;

/* Receives each object in turn; returning non-zero ends the listing. */
typedef int32_t (*mixer_session_object_callback)(void* context, const mixer_session_object* object);

/* Lists the session's tables (by name; SQLite's own sqlite_* tables left out), then its indexes,
 * triggers and views that have a definition (by kind, then name; SQLite's automatic indexes left
 * out), all read in one committed state by the rules of mixer_session_inspect, creating nothing
 * beside the file. Counting the rows reads every row. Any SQLite database is listed, one without
 * an info table too (info_kind 0): the status is MIXER_SESSION_OK once the file was read, also when
 * the callback ended the listing early, and otherwise what mixer_session_inspect would answer.
 * info (which may not be NULL) is filled as mixer_session_inspect fills it without a target.
 * Never throws. */
MIXER_SESSION_EXPORT mixer_session_status
mixer_session_list_objects(const char* path, mixer_session_object_callback callback, void* context,
                           mixer_session_info* info);

/* The library's version, "MAJOR.MINOR.PATCH": static text, never NULL. A host checks it against
 * what it was built for; a newer minor version keeps every call and struct field of an older
 * one. */
MIXER_SESSION_EXPORT const char* mixer_session_version(void);

/* Converts the session at source into destination at schema version major.minor.
 *
 * When the two paths differ, the source (one committed state of it) is copied into a private
 * temporary file beside the destination and converted there; only then does the result replace
 * whatever stood at destination, with its -journal, -wal and -shm companions, in one rename.
 * A step that fails leaves the destination holding a fresh unconverted copy of the source. The
 * source is only read. When both name the same file, however spelled, that file is converted in
 * place. A
 * destination that another connection holds open, or a pair of names where one is the other's
 * -journal, -wal or -shm companion, is refused before anything changes.
 *
 * Paths are zero-terminated UTF-8, on Windows too, whatever the host's ANSI code page; on POSIX a
 * path is the bytes given. On Windows a path that is not valid UTF-8, holds a character no
 * Windows name may hold, or names a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with
 * any extension) is refused with MIXER_SESSION_INVALID_ARGUMENT before anything is opened, and
 * one file is one file however it is spelled (letter case, trailing dots and spaces, its 8.3
 * name). application_type is recorded in the session as 1 when it is
 * non-zero and 0 when it is zero (by the upgrade and the downgrade; the default migration
 * writes no version and no application type).
 *
 * Never throws and writes nothing to standard error or the debugger channel. report may be
 * NULL; otherwise report->size must be set (see mixer_session_report) and the report is filled
 * in every case, with the facts that are known. */
MIXER_SESSION_EXPORT mixer_session_status mixer_session_convert(const char* source,
                                                                const char* destination,
                                                                uint64_t application_type,
                                                                int32_t major, int32_t minor,
                                                                mixer_session_report* report);

/* mixer_session_convert with the choices in options (NULL: none). An unknown flag, a size below
 * that of the first version of the struct, or MIXER_SESSION_IN_PLACE_GUARDED with two paths that
 * do not name one file is refused with MIXER_SESSION_INVALID_ARGUMENT before anything changes. */
MIXER_SESSION_EXPORT mixer_session_status mixer_session_convert_with_options(
    const char* source, const char* destination, uint64_t application_type, int32_t major,
    int32_t minor, const mixer_session_options* options, mixer_session_report* report);

/* A short lower-case name of a status ("ok", "rolled back", "source error", ...): static text,
 * never NULL; "unknown status" for a value outside the enumeration. */
MIXER_SESSION_EXPORT const char* mixer_session_status_name(mixer_session_status status);

/* A short lower-case name of a step ("none", "upgrade", "downgrade", "default"): static text,
 * never NULL; "unknown step" for a value outside the enumeration. */
MIXER_SESSION_EXPORT const char* mixer_session_step_name(mixer_session_step step);

/* Converts the session at in_sourcePath into in_destPath at schema version
 * in_destMajor.in_destMinor, as mixer_session_convert does.
 *
 * Returns true when the migration step committed and false when it was refused or rolled back
 * (the reason is written to the diagnostic channel: standard error on POSIX systems, the
 * debugger output on Windows). Failures outside the step leave the call as C++ exceptions
 * (see <mixer_session/sql_errors.h> and boost::filesystem::filesystem_error); a C caller must
 * not let them reach C frames, and should call mixer_session_convert instead.
 *
 * Both paths are zero-terminated and UTF-8, as for mixer_session_convert. A null or empty path,
 * or one that mixer_session_convert refuses as INVALID_ARGUMENT, touches nothing: the call
 * writes one line to the diagnostic channel and returns false. A missing source removes an
 * existing destination before the call throws; any other source failure leaves it. */
MIXER_SESSION_EXPORT bool KVTR_ConvertSession(const char* in_sourcePath, const char* in_destPath,
                                              uint64_t in_applicationType, int32_t in_destMajor,
                                              int32_t in_destMinor);

#ifdef __cplusplus
}
#endif

#endif
