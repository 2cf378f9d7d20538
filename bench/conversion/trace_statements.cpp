// Prints, one per line, the SQL text of every statement that the conversion of one session file
// runs, in order, from "BEGIN TRANSACTION;" to "END TRANSACTION;". The benchmark's reference
// scripts must hold exactly these statements; check_reference.sh compares them.
//   trace_statements FILE MAJOR MINOR [APPLICATION_TYPE]      converts FILE in place
#include "conversion/session_converter.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

struct Trace {
    std::vector<std::string> statements;
};

// SQLite re-reads the schema after a change with statements of its own, on the same
// connection; those are not the conversion's.
bool is_internal_schema_read(const char* in_sql) {
    return std::strncmp(in_sql, "SELECT*FROM\"", 12) == 0;
}

int on_statement(unsigned in_event, void* in_context, void*, void* in_sql) {
    const char* sql = static_cast<const char*>(in_sql);
    if (in_event == SQLITE_TRACE_STMT && sql != nullptr && !is_internal_schema_read(sql)) {
        static_cast<Trace*>(in_context)->statements.emplace_back(sql);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s FILE MAJOR MINOR [APPLICATION_TYPE]\n", argv[0]);
        return 2;
    }
    const int major = std::atoi(argv[2]);
    const int minor = std::atoi(argv[3]);
    const std::uint64_t application_type = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1;
    Trace trace;
    bool converted = false;
    try {
        mixer_session::SessionConverter converter;
        converter.open_db(argv[1]);
        sqlite3_trace_v2(converter.handle(), SQLITE_TRACE_STMT, on_statement, &trace);
        converted = converter.convert(application_type, major, minor);
        converter.close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 3;
    }
    bool inside = false;
    for (const std::string& statement : trace.statements) {
        if (statement == "BEGIN TRANSACTION;") {
            inside = true;
        }
        if (inside) {
            std::printf("%s\n", statement.c_str());
        }
        if (statement == "END TRANSACTION;") {
            inside = false;
        }
    }
    return converted ? 0 : 1;
}
