// Runs one conversion through the library's exported entry point, for the power-loss simulation:
//   powerloss_convert_driver SOURCE DEST APPLICATION_TYPE MAJOR MINOR
// Exit status: 0 when the call returned true, 1 when it returned false, 2 when it threw. Under the
// recorder, the moment the call returned true is marked in the log.
#include <mixer_session/convert_session.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

void mark(const char* in_text) {
    using MarkFunction = void (*)(const char*);
    void* const address = dlsym(RTLD_DEFAULT, "powerloss_mark");
    if (address != nullptr) {
        reinterpret_cast<MarkFunction>(address)(in_text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s SOURCE DEST APPLICATION_TYPE MAJOR MINOR\n", argv[0]);
        return 64;
    }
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
