#include "process.h"

#include "commands.h"
#include "system_services.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace session_convert {

void prepare_process() {
    prepare_standard_streams();
    // SQLite counts every allocation under one process-wide mutex unless told not to: with
    // conversions on several threads, that mutex is where they would queue. Set before SQLite's
    // first use, for the library's connections too (one SQLite in the process).
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

int finish_output(int in_status) {
    errno = 0;
    std::cout.flush();
    const bool failed = !std::cout.good() || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!failed) {
        return in_status;
    }
    const int error = errno;
    report(std::string("cannot write the output: ") +
           (error != 0 ? std::strerror(error) : "write error"));
    return kExitFileError;
}

}  // namespace session_convert
