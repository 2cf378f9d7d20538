// A C++ host built apart from the library: it must catch the library's errors by their types
// and read their information.
#include <mixer_session/convert_session.h>
#include <mixer_session/sql_errors.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Counts failed expectations without stopping, so one run reports them all; main turns a non-zero
// count into exit status 1.
int failures = 0;

void check(bool in_condition, const char* in_what) {
    if (!in_condition) {
        std::fprintf(stderr, "FAILED: %s\n", in_what);
        ++failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer SESSIONS_DIR\n");
        return 2;
    }
    const std::string sessions = argv[1];
    const std::string missing = sessions + "/missing.session";

    bool caught = false;
    try {
        // Source and destination are the same path, and the file does not exist.
        KVTR_ConvertSession(missing.c_str(), missing.c_str(), 0, 2, 0);
    } catch (const mixer_session::sqlite_open_db_error& error) {
        caught = true;
        const int* code = boost::get_error_info<mixer_session::errinfo_sqlite_err_code>(error);
        const std::string* path =
            boost::get_error_info<mixer_session::errinfo_sqlite_db_path>(error);
        const std::string* function =
            boost::get_error_info<mixer_session::errinfo_sqlite_function>(error);
        // The code is compared as a plain 14 because no SQLite header is included here.
        // get_error_info returns null when the exception lacks that item, so each pointer is
        // tested before it is read.
        check(code != nullptr && *code == 14, "the open error carries SQLITE_CANTOPEN");
        check(path != nullptr && *path == missing, "the open error carries the path");
        check(function != nullptr && *function == "sqlite3_open_v2", "the failed call is named");
    } catch (...) {
        check(false, "the open error is caught by its own type");
    }
    check(caught, "an open error left the call");

    const std::string junk = sessions + "/junk.session";
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the conversion opens it. SQLite reads the header lazily: 8192 bytes of 'x'
    // still open, and the first statement that reads the file fails.
    std::ofstream(junk) << std::string(8192, 'x');
    caught = false;
    try {
        KVTR_ConvertSession(junk.c_str(), junk.c_str(), 0, 2, 0);
    } catch (const mixer_session::sqlite_error_base& error) {
        // Catching by the base proves the hierarchy is visible to this program, and the cast
        // proves the concrete type survived the trip out of the library.
        caught = dynamic_cast<const mixer_session::sqlite_stmt_error*>(&error) != nullptr;
        check(boost::get_error_info<mixer_session::errinfo_sqlite_sqlstr>(error) != nullptr,
              "the statement error carries its SQL");
    } catch (...) {
    }
    // An exception of another type ends in the empty handler above and leaves the flag false, so
    // it is reported here.
    check(caught, "a statement error is caught through the common base");

    const std::string source = sessions + "/sample-2.0.session";
    const std::string dest = sessions + "/cpp-consumer-1.3.session";
    check(KVTR_ConvertSession(source.c_str(), dest.c_str(), 0, 1, 3), "the downgrade succeeds");
    return failures == 0 ? 0 : 1;
}
