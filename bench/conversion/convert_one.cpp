// One conversion per process, through the shared library's exported entry point, so that the
// benchmark can read the conversion's own peak memory from the process's resource usage.
//   convert_one SOURCE DESTINATION MAJOR MINOR [APPLICATION_TYPE]
// Exit status: 0 when the conversion reported success, 1 when it reported failure, 2 on bad
// arguments, 3 when an exception left the call.
#include <mixer_session/convert_session.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

bool parse_int(const char* in_text, long long* out_value) {
    char* end = nullptr;
    const long long value = std::strtoll(in_text, &end, 10);
    if (end == in_text || *end != '\0') {
        return false;
    }
    *out_value = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long long major = 0;
    long long minor = 0;
    long long application_type = 1;
    if (argc < 5 || argc > 6 || !parse_int(argv[3], &major) || !parse_int(argv[4], &minor) ||
        (argc == 6 && !parse_int(argv[5], &application_type))) {
        std::fprintf(stderr, "usage: %s SOURCE DESTINATION MAJOR MINOR [APPLICATION_TYPE]\n",
                     argv[0]);
        return 2;
    }
    try {
        const bool converted =
            KVTR_ConvertSession(argv[1], argv[2], static_cast<std::uint64_t>(application_type),
                                static_cast<std::int32_t>(major), static_cast<std::int32_t>(minor));
        return converted ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    } catch (...) {
        std::fprintf(stderr, "%s: conversion failed with an unknown exception\n", argv[0]);
    }
    return 3;
}
