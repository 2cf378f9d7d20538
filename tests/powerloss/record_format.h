/* The log the recorder writes and the simulation reads: one record per file-system call that
 * changes what a power cut could leave behind, in the order the calls returned. Valid C and C++. */
#ifndef MIXER_SESSION_TESTS_POWERLOSS_RECORD_FORMAT_H
#define MIXER_SESSION_TESTS_POWERLOSS_RECORD_FORMAT_H

#include <stdint.h>

enum powerloss_record_type {
    /* An open of a watched path. id names this open until its close; flags: see below. */
    POWERLOSS_OPEN = 1,
    /* Bytes written at an offset through open id (write, pwrite, fwrite, sendfile,
     * copy_file_range all become this). */
    POWERLOSS_WRITE = 2,
    /* The file of open id cut or extended to offset bytes. */
    POWERLOSS_TRUNCATE = 3,
    /* fsync or fdatasync of open id (a file or a folder). */
    POWERLOSS_SYNC = 4,
    POWERLOSS_RENAME = 5,
    POWERLOSS_UNLINK = 6,
    POWERLOSS_MKDIR = 7,
    /* A text from the program under test (e.g. the moment a call returned). */
    POWERLOSS_MARK = 8,
    /* A second name (the second path) for the file of the first path. */
    POWERLOSS_LINK = 9
};

enum powerloss_open_flags {
    POWERLOSS_OPEN_CREATED = 1,   /* the open made a new file */
    POWERLOSS_OPEN_TRUNCATED = 2, /* O_TRUNC on a file that existed */
    POWERLOSS_OPEN_FOLDER = 4
};

/* Followed by first_length bytes of the first path, second_length bytes of the second path (a
 * rename's or link's target) and data_length bytes of written data. */
struct powerloss_record {
    uint32_t type;
    uint32_t flags;
    int64_t id;
    int64_t offset;
    uint32_t first_length;
    uint32_t second_length;
    uint64_t data_length;
};

/* Environment of the recorder: the log file, the watched folder (absolute, no symbolic links),
 * "1" to refuse offloaded copies (copy_file_range, sendfile) with EXDEV, as between two file
 * systems, and "1" to refuse renameat2's RENAME_NOREPLACE with EINVAL, as a file system without
 * it does. */
#define POWERLOSS_ENV_LOG "POWERLOSS_LOG"
#define POWERLOSS_ENV_FOLDER "POWERLOSS_FOLDER"
#define POWERLOSS_ENV_REFUSE_OFFLOAD "POWERLOSS_REFUSE_OFFLOAD"
#define POWERLOSS_ENV_REFUSE_NOREPLACE "POWERLOSS_REFUSE_NOREPLACE"

#endif
