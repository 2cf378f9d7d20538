// Runs one conversion through the library's exported entry point, for the power-loss simulation:
//   powerloss_convert_driver SOURCE DEST APPLICATION_TYPE MAJOR MINOR
// Exit status: 0 when the call returned true, 1 when it returned false, 2 when it threw. Under the
// recorder, the moment the call returned true is marked in the log, and SQLite's own calls are
// noted there too by a recording VFS.
#include "recording_vfs.h"

#include <mixer_session/convert_session.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

using MarkFunction = void (*)(const char*);

// The recorder's mark function, when the recorder is loaded.
MarkFunction recorder_mark() {
    return reinterpret_cast<MarkFunction>(dlsym(RTLD_DEFAULT, "powerloss_mark"));
}

void mark(const char* in_text) {
    if (const MarkFunction function = recorder_mark()) {
        function(in_text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s SOURCE DEST APPLICATION_TYPE MAJOR MINOR\n", argv[0]);
        return 64;
    }
    powerloss::install_recording_vfs(recorder_mark());
    try {
        const bool committed = KVTR_ConvertSession(
            argv[1], argv[2], std::strtoull(argv[3], nullptr, 10),
            static_cast<int32_t>(std::atoi(argv[4])), static_cast<int32_t>(std::atoi(argv[5])));
        if (committed) {
            mark("returned true");
        }
        return committed ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception: %s\n", error.what());
        return 2;
    }
}
