// What the tool sets up before it does anything, and how it ends: standard descriptors that
// exist, signals that do not kill it in the middle of a file, and output whose loss is an error.
#ifndef SESSION_CONVERT_PROCESS_H
#define SESSION_CONVERT_PROCESS_H

namespace session_convert {

// Makes the standard streams safe to write before the tool or the library opens any file
// (prepare_standard_streams: closed descriptors, SIGXFSZ and SIGPIPE on POSIX, binary UTF-8
// output on Windows). Turns off SQLite's allocation statistics, whose mutex the batch's threads
// would otherwise share.
void prepare_process();

// Flushes standard output; when that or an earlier write failed, says so on standard error and
// returns the file-error exit status, otherwise in_status.
int finish_output(int in_status);

}  // namespace session_convert

#endif
