// The Windows side of the entry point, through the DLL as a host loads it: the read-only
// attribute (GetFileAttributesA/SetFileAttributesA) and the debugger output (OutputDebugStringA).
#include <mixer_session/convert_session.h>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

namespace {

using test_support::TempDir;

bool is_read_only(const std::string& in_path) {
    const DWORD attributes = GetFileAttributesA(in_path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void make_read_only(const std::string& in_path) {
    ASSERT_TRUE(SetFileAttributesA(in_path.c_str(), FILE_ATTRIBUTE_READONLY)) << in_path;
    ASSERT_TRUE(is_read_only(in_path)) << in_path;
}

std::string version_of(const std::string& in_path) {
    return std::to_string(
               test_support::query_int(in_path, "SELECT schema_version_major FROM info")) +
           "." +
           std::to_string(
               test_support::query_int(in_path, "SELECT schema_version_minor FROM info"));
}

class WindowsPlatformTest : public ::testing::Test {
  public:
    void SetUp() override {
        source = dir.file("source.session");
        dest = dir.file("dest.session");
        test_support::build_sample_session(source, "1.3");
    }

    TempDir dir;
    std::string source;
    std::string dest;
};

// The attribute has teeth: Windows refuses to delete a read-only file until it is cleared.
TEST_F(WindowsPlatformTest, ReadOnlyFilesCannotBeDeletedAsTheyAre) {
    const std::string probe = dir.file("probe");
    test_support::write_file(probe, "x");
    make_read_only(probe);
    EXPECT_FALSE(DeleteFileA(probe.c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    ASSERT_TRUE(SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileA(probe.c_str()));
}

// Each read-only entry the preparation removes: the destination and its companions.
class ReadOnlyLeftover : public WindowsPlatformTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(ReadOnlyLeftover, IsRemovedAndTheCopyConverted) {
    const std::string leftover = dest + GetParam();
    test_support::write_file(leftover, "old and read-only");
    make_read_only(leftover);
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0));
    EXPECT_EQ("2.1", version_of(dest));
    EXPECT_FALSE(is_read_only(dest));
    if (*GetParam() != '\0') {
        EXPECT_FALSE(test_support::file_exists(leftover)) << leftover;
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, ReadOnlyLeftover,
                         ::testing::Values("", "-journal", "-wal", "-shm"),
                         [](const ::testing::TestParamInfo<const char*>& in_info) {
                             const std::string suffix = in_info.param;
                             return suffix.empty() ? std::string("Destination") : suffix.substr(1);
                         });

// Windows copies the read-only attribute with the file; the copy must lose it, the source keep it.
TEST_F(WindowsPlatformTest, ReadOnlySourceGivesAWritableCopy) {
    make_read_only(source);
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0));
    EXPECT_FALSE(is_read_only(dest));
    EXPECT_TRUE(is_read_only(source));
    EXPECT_EQ("2.1", version_of(dest));
    EXPECT_EQ("1.3", version_of(source));
    SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A failed step is rolled back and its diagnostic text goes to the debugger output, once.
TEST_F(WindowsPlatformTest, FailedStepReportsToTheDebuggerOutput) {
    test_support::exec_sql(source,
                           "DROP INDEX idx_plug; CREATE INDEX idx_plug ON chainer ( name );");
    std::string text;
    bool result = true;
    {
        test_support::DiagnosticCapture capture;
        result = KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0);
        text = capture.text();
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(1, test_support::count_diagnostics(text)) << text;
    EXPECT_NE(std::string::npos, text.find("index idx_plug already exists")) << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back());
    EXPECT_EQ("1.3", version_of(dest)) << "the failed step was not rolled back";
}

// The non-throwing call, as an MSVC host uses it: the report's diagnostic is the very text that
// KVTR_ConvertSession writes to the debugger output for the same failed step; the non-throwing
// call itself leaves the debugger output alone.
TEST_F(WindowsPlatformTest, ReportCarriesTheDebuggerOutputsDiagnostic) {
    test_support::exec_sql(source,
                           "DROP INDEX idx_plug; CREATE INDEX idx_plug ON chainer ( name );");
    std::string channel;
    {
        test_support::DiagnosticCapture capture;
        EXPECT_FALSE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0));
        channel = capture.text();
    }
    ASSERT_EQ(1, test_support::count_diagnostics(channel)) << channel;
    ASSERT_NE(std::string::npos, channel.find("index idx_plug already exists")) << channel;

    mixer_session_report report;
    std::memset(&report, 0, sizeof report);
    report.size = sizeof report;
    std::string silent;
    mixer_session_status status = MIXER_SESSION_OK;
    {
        test_support::DiagnosticCapture capture;
        status = mixer_session_convert(source.c_str(), dest.c_str(), 1, 2, 0, &report);
        silent = capture.text();
    }
    EXPECT_EQ(MIXER_SESSION_ROLLED_BACK, status) << report.message;
    EXPECT_EQ(channel, report.diagnostic);
    EXPECT_EQ("", silent) << "the report, not the debugger output, carries the call's failure";
    EXPECT_STREQ("sqlite3_prepare_v2", report.failed_call);
    EXPECT_EQ(0, std::strncmp("CREATE INDEX idx_plug ", report.sql, 22)) << report.sql;
    EXPECT_EQ("1.3", version_of(dest)) << "the failed step was not rolled back";
}

// Nothing reaches the debugger output when the step succeeds.
TEST_F(WindowsPlatformTest, SuccessfulConversionIsSilent) {
    test_support::DiagnosticCapture capture;
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0));
    EXPECT_EQ("", capture.text());
}

}  // namespace
