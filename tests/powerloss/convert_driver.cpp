// Runs one conversion through one of the library's exported entry points, for the power-loss
// simulation:
//   powerloss_convert_driver SOURCE DEST APPLICATION_TYPE MAJOR MINOR [OPTIONS]
// Without OPTIONS it calls KVTR_ConvertSession; with OPTIONS (comma-separated: "none",
// "no-replace", "keep-destination", "in-place-guarded") mixer_session_convert_with_options.
// Exit status: mixer_session_convert_with_options's status (0 when the step committed, 1 when it
// was rolled back, ...); for KVTR_ConvertSession 0 for true, 1 for false and 100 when it threw;
// 64 for a usage error. Under the recorder, the moment the call returned is marked in the log
// ("returned ok" or "returned failure"), and SQLite's own calls are noted there too by a recording
// VFS.
#include "recording_vfs.h"

#include <mixer_session/convert_session.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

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

// The flags named in in_list; false for an unknown name.
bool parse_options(const std::string& in_list, std::uint32_t& out_flags) {
    struct Name {
        const char* text;
        std::uint32_t flag;
    };
    const Name names[] = {{"none", 0},
                          {"no-replace", MIXER_SESSION_NO_REPLACE},
                          {"keep-destination", MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE},
                          {"in-place-guarded", MIXER_SESSION_IN_PLACE_GUARDED}};
    out_flags = 0;
    std::size_t at = 0;
    while (at <= in_list.size()) {
        const std::size_t comma = std::min(in_list.find(',', at), in_list.size());
        const std::string word = in_list.substr(at, comma - at);
        bool known = false;
        for (const Name& name : names) {
            if (word == name.text) {
                out_flags |= name.flag;
                known = true;
            }
        }
        if (!known) {
            return false;
        }
        at = comma + 1;
    }
    return true;
}

int convert_with_options(char** argv, std::uint32_t in_flags) {
    mixer_session_options options{};
    options.size = sizeof options;
    options.flags = in_flags;
    mixer_session_report report{};
    report.size = sizeof report;
    const mixer_session_status status = mixer_session_convert_with_options(
        argv[1], argv[2], std::strtoull(argv[3], nullptr, 10),
        static_cast<int32_t>(std::atoi(argv[4])), static_cast<int32_t>(std::atoi(argv[5])),
        &options, &report);
    mark(status == MIXER_SESSION_OK ? "returned ok" : "returned failure");
    std::printf("%s: %s\n", mixer_session_status_name(status), report.message);
    return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint32_t flags = 0;
    if ((argc != 6 && argc != 7) || (argc == 7 && !parse_options(argv[6], flags))) {
        std::fprintf(stderr, "usage: %s SOURCE DEST APPLICATION_TYPE MAJOR MINOR [OPTIONS]\n",
                     argv[0]);
        return 64;
    }
    powerloss::install_recording_vfs(recorder_mark());
    if (argc == 7) {
        return convert_with_options(argv, flags);
    }
    try {
        const bool committed = KVTR_ConvertSession(
            argv[1], argv[2], std::strtoull(argv[3], nullptr, 10),
            static_cast<int32_t>(std::atoi(argv[4])), static_cast<int32_t>(std::atoi(argv[5])));
        mark(committed ? "returned ok" : "returned failure");
        return committed ? 0 : 1;
    } catch (const std::exception& error) {
        mark("returned failure");
        std::fprintf(stderr, "exception: %s\n", error.what());
        return 100;
    }
}
