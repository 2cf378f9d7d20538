// What the tool sets up before it does anything, and how it ends: standard descriptors that
// exist, signals that do not kill it in the middle of a file, and output whose loss is an error.
#ifndef SESSION_CONVERT_PROCESS_H
#define SESSION_CONVERT_PROCESS_H

namespace session_convert {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file the tool
// or the library opens later takes one of them (and gets the tool's output written into it).
// Ignores SIGXFSZ, so that a write beyond the file size limit fails with EFBIG like any full
// volume and the conversion cleans up after itself, and SIGPIPE, so that a closed pipe on
// standard output is an error the tool reports instead of a silent end. Turns off SQLite's
// allocation statistics, whose mutex the batch's threads would otherwise share.
void prepare_process();

// Flushes standard output; when that or an earlier write failed, says so on standard error and
// returns the file-error exit status, otherwise in_status.
int finish_output(int in_status);

}  // namespace session_convert

#endif
