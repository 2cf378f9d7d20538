// KVTR_ConvertSession: the destination's preparation and the failures that leave the call.
#include "convert_session_fixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include <functional>
#include <string>

namespace {

using namespace convert_session_test;

TEST_F(ConvertSessionTest, ConvertsAFreshCopyAndLeavesTheSourceAlone) {
    test_support::write_file(dest, "unrelated content that must go");
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0));
    expect_source_untouched();
    EXPECT_EQ(kVersion21, version_of(dest));
    EXPECT_EQ("ok", test_support::query(dest, "PRAGMA integrity_check")[0][0].bytes);
}

TEST_F(ConvertSessionTest, IdenticalPathsConvertInPlace) {
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), source.c_str(), 0, 2, 0));
    EXPECT_EQ(kVersion21, version_of(source));
}

TEST_F(ConvertSessionTest, EmptyDirectoryAtTheDestinationIsReplaced) {
    fs::create_directory(dest);
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 0, 2, 0));
    EXPECT_TRUE(fs::is_regular_file(dest));
}

// The rows of the failure table that leave the call as an exception, each with what it leaves
// on disk.
struct FailureCase {
    const char* name;
    std::function<void(ConvertSessionTest&)> arrange;
    std::function<std::string(ConvertSessionTest&)> source;
    std::function<std::string(ConvertSessionTest&)> dest;
    Outcome expected;
    bool dest_exists_after;
};

void PrintTo(const FailureCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class ConvertSessionFailure : public ConvertSessionTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConvertSessionFailure, LeavesTheCallWithTheExpectedErrorAndState) {
    const FailureCase& c = GetParam();
    c.arrange(*this);
    const std::string from = c.source(*this);
    const std::string to = c.dest(*this);
    EXPECT_EQ(c.expected, convert_outcome(from, to));
    EXPECT_EQ(c.dest_exists_after, test_support::file_exists(to));
    expect_source_untouched();
}

const auto kSource = [](ConvertSessionTest& t) { return t.source; };
const auto kDest = [](ConvertSessionTest& t) { return t.dest; };
const auto kNothing = [](ConvertSessionTest&) {};

INSTANTIATE_TEST_SUITE_P(
    FailureTable, ConvertSessionFailure,
    ::testing::Values(
        FailureCase{"SourceMissingRemovesTheOldDestination",
                    [](ConvertSessionTest& t) { test_support::write_file(t.dest, "old"); },
                    [](ConvertSessionTest& t) { return t.dir.file("missing.session"); }, kDest,
                    kFilesystemError, false},
        FailureCase{"DestinationIsANonEmptyDirectory",
                    [](ConvertSessionTest& t) {
                        fs::create_directory(t.dest);
                        test_support::write_file(t.dest + "/inside", "x");
                    },
                    kSource, kDest, kFilesystemError, true},
        FailureCase{"DestinationParentMissing", kNothing, kSource,
                    [](ConvertSessionTest& t) { return t.dir.file("no/such/dir/dest.session"); },
                    kFilesystemError, false},
        FailureCase{"SamePathMissingFile", kNothing,
                    [](ConvertSessionTest& t) { return t.dir.file("missing.session"); },
                    [](ConvertSessionTest& t) { return t.dir.file("missing.session"); }, kOpenError,
                    false},
        FailureCase{"DestinationNotADatabase",
                    [](ConvertSessionTest& t) {
                        test_support::write_file(t.source, std::string(8192, 'x'));
                        t.source_bytes = test_support::read_file(t.source);
                    },
                    kSource, kDest, kStmtError, true},
        FailureCase{"NoInfoTable",
                    [](ConvertSessionTest& t) {
                        test_support::exec_sql(t.source, "DROP TABLE info;");
                        t.source_bytes = test_support::read_file(t.source);
                    },
                    kSource, kDest, kStmtError, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ConvertSessionTest, VersionQueryFailureLeavesTheCopyUnconverted) {
    test_support::exec_sql(source, "DROP TABLE info;");
    source_bytes = test_support::read_file(source);
    EXPECT_THROW(KVTR_ConvertSession(source.c_str(), dest.c_str(), 0, 2, 0),
                 mixer_session::sqlite_stmt_error);
    EXPECT_TRUE(test_support::dump_database(dest) == test_support::dump_database(source));
}

TEST_F(ConvertSessionTest, ReadOnlyDestinationIsReplaced) {
    test_support::write_file(dest, "old and read-only");
    ::chmod(dest.c_str(), 0444);
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 0, 2, 0));
    EXPECT_EQ(kVersion21, version_of(dest));
}

}  // namespace
