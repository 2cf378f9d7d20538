// The fixture of the entry point's tests: a 1.3 sample session as the source, and what left a
// call, as a number a forked child can report too.
#ifndef MIXER_SESSION_TESTS_CONVERSION_CONVERT_SESSION_FIXTURE_H
#define MIXER_SESSION_TESTS_CONVERSION_CONVERT_SESSION_FIXTURE_H

#include <mixer_session/convert_session.h>
#include <mixer_session/sql_errors.h>

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace convert_session_test {

namespace fs = boost::filesystem;
using test_support::TempDir;

using Version = std::pair<std::int64_t, std::int64_t>;
// What an upgrade ends at even though the tests ask for 2.0.
const Version kVersion21{2, 1};

inline Version version_of(const std::string& in_path) {
    return {test_support::query_int(in_path, "SELECT schema_version_major FROM info"),
            test_support::query_int(in_path, "SELECT schema_version_minor FROM info")};
}

// What left a call, as a child process reports it.
enum Outcome {
    // These values travel as a child's exit status. The errors start at 10 and stay below 100,
    // which the child functions return when their own set-up fails.
    kTrue = 0,
    kFalse = 1,
    kFilesystemError = 10,
    kOpenError = 11,
    kStmtError = 12,
    kExecError = 13,
    kOtherError = 14
};

// An exception cannot cross from a child process to its parent, so each kind becomes a number
// here. The call always asks for type 1 and version 2.0.
inline int convert_outcome(const std::string& in_source, const std::string& in_dest) {
    try {
        return KVTR_ConvertSession(in_source.c_str(), in_dest.c_str(), 1, 2, 0) ? kTrue : kFalse;
    } catch (const fs::filesystem_error&) {
        return kFilesystemError;
    } catch (const mixer_session::sqlite_open_db_error&) {
        return kOpenError;
    } catch (const mixer_session::sqlite_stmt_error&) {
        return kStmtError;
    } catch (const mixer_session::sqlite_exec_error&) {
        return kExecError;
    } catch (...) {
        // Keeps an unexpected exception from ending the child, so the parent still gets a number
        // to compare.
        return kOtherError;
    }
}

class ConvertSessionTest : public ::testing::Test {
  public:
    void SetUp() override {
        source = dir.file("source.session");
        // Only a path: no file is created there, so a test that needs an old destination writes it
        // itself.
        dest = dir.file("dest.session");
        test_support::build_sample_session(source, "1.3");
        source_bytes = test_support::read_file(source);
    }

    void expect_source_untouched() {
        EXPECT_TRUE(test_support::read_file(source) == source_bytes) << "the source changed";
    }

    TempDir dir;
    std::string source;
    std::string dest;
    // Taken once in SetUp, so a test that changes the source on purpose must not call
    // expect_source_untouched afterwards.
    std::string source_bytes;
};

}  // namespace convert_session_test

#endif
