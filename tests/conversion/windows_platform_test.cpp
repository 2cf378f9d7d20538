// The Windows side of the entry point, through the DLL as a host loads it: the read-only
// attribute (GetFileAttributesA/SetFileAttributesA), the debugger output (OutputDebugStringA),
// and the options that publish the converted copy (MoveFileExA with and without replacing).
// The platform calls under them are compiled into this program too, and tried one by one.
#include <mixer_session/convert_session.h>

#include "platform/platform.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace platform = mixer_session::platform;
using test_support::TempDir;

bool is_read_only(const std::string& in_path) {
    const DWORD attributes = GetFileAttributesA(in_path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void make_read_only(const std::string& in_path) {
    ASSERT_TRUE(SetFileAttributesA(in_path.c_str(), FILE_ATTRIBUTE_READONLY)) << in_path;
    ASSERT_TRUE(is_read_only(in_path)) << in_path;
}

// Windows' own code for a file that another handle's sharing mode keeps from this one.
bool is_sharing_violation(const boost::system::error_code& in_error) {
    return in_error.category() == boost::system::system_category() &&
           in_error.value() == ERROR_SHARING_VIOLATION;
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
    EXPECT_EQ("2.1", test_support::stored_version(dest));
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
    EXPECT_EQ("2.1", test_support::stored_version(dest));
    EXPECT_EQ("1.3", test_support::stored_version(source));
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
    EXPECT_EQ("1.3", test_support::stored_version(dest)) << "the failed step was not rolled back";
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
    EXPECT_EQ("1.3", test_support::stored_version(dest)) << "the failed step was not rolled back";
}

// Nothing reaches the debugger output when the step succeeds.
TEST_F(WindowsPlatformTest, SuccessfulConversionIsSilent) {
    test_support::DiagnosticCapture capture;
    EXPECT_TRUE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0));
    EXPECT_EQ("", capture.text());
}

// ---------------------------------------------------------------------------------------------
// The platform calls behind the scratch file and its publication.

using Errc = boost::system::errc::errc_t;

// A file opened the way a program that only reads it opens it: others may read and write, not
// delete or rename.
HANDLE open_like_a_reader(const std::string& in_path) {
    return CreateFileA(in_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Whether a program may open the file for writing now, as SQLite opens a database.
bool opens_for_writing(const std::string& in_path) {
    const HANDLE file = CreateFileA(in_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

// A scratch file stays while its handle is open: the remover of abandoned files asks for the
// file alone, which the open handle denies it.
TEST_F(WindowsPlatformTest, HeldScratchFileIsNotRemoved) {
    const std::string scratch = dir.file(".msconv-0000abcd");
    boost::system::error_code error;
    const platform::FileHandle held = platform::create_scratch(scratch.c_str(), error);
    ASSERT_NE(platform::kNoFile, held) << error.message();
    EXPECT_FALSE(platform::remove_if_abandoned(scratch.c_str()));
    EXPECT_TRUE(test_support::file_exists(scratch));
    // The handle still reads and writes its file after the refused removal.
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(reinterpret_cast<HANDLE>(held), "kept", 4, &written, nullptr));
    platform::close_file(held);
    EXPECT_EQ("kept", test_support::read_file(scratch));
}

TEST_F(WindowsPlatformTest, AbandonedScratchFileIsRemoved) {
    const std::string scratch = dir.file(".msconv-0000abce");
    boost::system::error_code error;
    const platform::FileHandle held = platform::create_scratch(scratch.c_str(), error);
    ASSERT_NE(platform::kNoFile, held) << error.message();
    platform::close_file(held);
    ASSERT_TRUE(test_support::file_exists(scratch));
    EXPECT_TRUE(platform::remove_if_abandoned(scratch.c_str()));
    EXPECT_FALSE(test_support::file_exists(scratch));
    EXPECT_FALSE(platform::remove_if_abandoned(scratch.c_str())) << "nothing is left to remove";
}

// A program that merely reads a leftover keeps it too.
TEST_F(WindowsPlatformTest, ScratchFileAnotherProgramReadsIsNotRemoved) {
    const std::string scratch = dir.file(".msconv-0000abcf");
    test_support::write_file(scratch, "left behind");
    const HANDLE reader = open_like_a_reader(scratch);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    EXPECT_FALSE(platform::remove_if_abandoned(scratch.c_str()));
    CloseHandle(reader);
    EXPECT_TRUE(platform::remove_if_abandoned(scratch.c_str()));
    EXPECT_FALSE(test_support::file_exists(scratch));
}

// A taken name is reported as one, so that the scratch file tries another name.
TEST_F(WindowsPlatformTest, ScratchFileRefusesATakenName) {
    const std::string scratch = dir.file(".msconv-0000abd0");
    test_support::write_file(scratch, "someone else's");
    boost::system::error_code error;
    EXPECT_EQ(platform::kNoFile, platform::create_scratch(scratch.c_str(), error));
    EXPECT_TRUE(error == Errc::file_exists) << error.message();
    EXPECT_EQ("someone else's", test_support::read_file(scratch));
}

TEST_F(WindowsPlatformTest, RenameNoReplaceRefusesAnExistingName) {
    const std::string from = dir.file("from");
    const std::string taken = dir.file("taken");
    test_support::write_file(from, "new");
    test_support::write_file(taken, "old");
    boost::system::error_code error;
    EXPECT_FALSE(platform::rename_no_replace(from.c_str(), taken.c_str(), error));
    EXPECT_TRUE(error == Errc::file_exists) << error.message();
    EXPECT_EQ("new", test_support::read_file(from));
    EXPECT_EQ("old", test_support::read_file(taken));
}

TEST_F(WindowsPlatformTest, RenameNoReplaceMovesToAFreeName) {
    const std::string from = dir.file("from");
    const std::string free_name = dir.file("free");
    test_support::write_file(from, "moved");
    boost::system::error_code error;
    EXPECT_TRUE(platform::rename_no_replace(from.c_str(), free_name.c_str(), error))
        << error.message();
    EXPECT_FALSE(test_support::file_exists(from));
    EXPECT_EQ("moved", test_support::read_file(free_name));
}

// The scratch file is renamed while its own handle is open; the file it replaces may not be.
TEST_F(WindowsPlatformTest, RenameOverRefusesAFileHeldOpenAsBusy) {
    const std::string scratch = dir.file(".msconv-0000abd1");
    const std::string target = dir.file("target");
    boost::system::error_code error;
    const platform::FileHandle held = platform::create_scratch(scratch.c_str(), error);
    ASSERT_NE(platform::kNoFile, held) << error.message();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(reinterpret_cast<HANDLE>(held), "new", 3, &written, nullptr));
    test_support::write_file(target, "old");
    EXPECT_FALSE(platform::replaces_open_files());

    const HANDLE reader = open_like_a_reader(target);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    EXPECT_FALSE(platform::rename_over(scratch.c_str(), target.c_str(), error));
    EXPECT_TRUE(is_sharing_violation(error)) << error.message();
    CloseHandle(reader);
    EXPECT_EQ("old", test_support::read_file(target));

    error.clear();
    EXPECT_TRUE(platform::rename_over(scratch.c_str(), target.c_str(), error)) << error.message();
    platform::close_file(held);
    EXPECT_FALSE(test_support::file_exists(scratch));
    EXPECT_EQ("new", test_support::read_file(target));
}

// Other errors keep their own code: a missing file is no busy one.
// An entry readied for removal is held with the right to delete it: a program that has it open
// without sharing deletion refuses that, and while it is held no program can open it so, which
// would make the removal fail after the destination had gone.
TEST_F(WindowsPlatformTest, AHoldForRemovalKeepsOutOpensThatWouldRefuseIt) {
    const std::string companion = dir.file("dest.session-journal");
    test_support::write_file(companion, "stale");
    boost::system::error_code error;

    const HANDLE reader = open_like_a_reader(companion);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    EXPECT_EQ(platform::kNoFile, platform::hold_for_removal(companion.c_str(), error));
    EXPECT_TRUE(is_sharing_violation(error)) << error.message();
    CloseHandle(reader);

    error.clear();
    const platform::FileHandle hold = platform::hold_for_removal(companion.c_str(), error);
    ASSERT_NE(platform::kNoFile, hold) << error.message();
    EXPECT_EQ(INVALID_HANDLE_VALUE, open_like_a_reader(companion));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    EXPECT_TRUE(DeleteFileA(companion.c_str()));
    platform::close_file(hold);
    EXPECT_FALSE(test_support::file_exists(companion));

    EXPECT_EQ(platform::kNoFile, platform::hold_for_removal(companion.c_str(), error));
    EXPECT_FALSE(error) << error.message();
}

TEST_F(WindowsPlatformTest, RenameOverOfAMissingFileIsNotBusy) {
    boost::system::error_code error;
    EXPECT_FALSE(platform::rename_over(dir.file("missing").c_str(), dest.c_str(), error));
    EXPECT_TRUE(error == Errc::no_such_file_or_directory) << error.message();
}

TEST_F(WindowsPlatformTest, HandleDenyingWritersKeepsThemOut) {
    boost::system::error_code error;
    const platform::FileHandle guard = platform::open_denying_writers(source.c_str(), error);
    ASSERT_NE(platform::kNoFile, guard) << error.message();
    EXPECT_FALSE(opens_for_writing(source));
    const HANDLE reader = open_like_a_reader(source);
    EXPECT_NE(INVALID_HANDLE_VALUE, reader) << "readers stay welcome";
    CloseHandle(reader);
    platform::close_file(guard);
    EXPECT_TRUE(opens_for_writing(source));
}

TEST_F(WindowsPlatformTest, HandleDenyingWritersIsRefusedWhileOneWrites) {
    sqlite3* host = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(source.c_str(), &host, SQLITE_OPEN_READWRITE, nullptr));
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(host, "SELECT count(*) FROM info", nullptr, nullptr, nullptr));
    boost::system::error_code error;
    EXPECT_EQ(platform::kNoFile, platform::open_denying_writers(source.c_str(), error));
    EXPECT_TRUE(is_sharing_violation(error)) << error.message();
    sqlite3_close(host);
}

// FlushFileBuffers wants a handle that may write; the call takes one opened for reading too, as
// fsync does (the guard syncs the source's emptied WAL through such a handle).
TEST_F(WindowsPlatformTest, SyncTakesAFileOpenedForReading) {
    boost::system::error_code error;
    const platform::FileHandle file = platform::open_source(source.c_str(), error);
    ASSERT_NE(platform::kNoFile, file) << error.message();
    EXPECT_FALSE(FlushFileBuffers(reinterpret_cast<HANDLE>(file)));
    EXPECT_TRUE(platform::sync_file(file, error)) << error.message();
    platform::close_file(file);
}

// ---------------------------------------------------------------------------------------------
// mixer_session_convert_with_options: where the converted copy goes.

mixer_session_status convert_with(const std::string& in_source, const std::string& in_dest,
                                  std::uint32_t in_flags, mixer_session_report& out_report) {
    std::memset(&out_report, 0, sizeof out_report);
    out_report.size = sizeof out_report;
    mixer_session_options options{};
    options.size = sizeof options;
    options.flags = in_flags;
    return mixer_session_convert_with_options(in_source.c_str(), in_dest.c_str(), 1, 2, 0, &options,
                                              &out_report);
}

std::string integrity_of(const std::string& in_path) {
    return test_support::query(in_path, "PRAGMA integrity_check").at(0).at(0).bytes;
}

TEST_F(WindowsPlatformTest, NoReplaceTakesAFreeName) {
    mixer_session_report report;
    EXPECT_EQ(MIXER_SESSION_OK, convert_with(source, dest, MIXER_SESSION_NO_REPLACE, report))
        << report.message;
    EXPECT_EQ("2.1", test_support::stored_version(dest));
    EXPECT_EQ(1, test_support::query_int(dest, "SELECT application_type FROM info"));
    EXPECT_EQ("ok", integrity_of(dest));
    EXPECT_EQ("1.3", test_support::stored_version(source));
    EXPECT_TRUE(test_support::scratch_files(dir.path()).empty());
}

TEST_F(WindowsPlatformTest, NoReplaceLeavesAnExistingDestination) {
    test_support::build_sample_session(dest, "2.0");
    test_support::exec_sql(dest, "UPDATE info SET application_type = 7;");
    const std::string old_dest = test_support::read_file(dest);
    mixer_session_report report;
    EXPECT_EQ(MIXER_SESSION_DESTINATION_EXISTS,
              convert_with(source, dest, MIXER_SESSION_NO_REPLACE, report));
    EXPECT_TRUE(test_support::read_file(dest) == old_dest) << "the destination changed";
    EXPECT_EQ(7, test_support::query_int(dest, "SELECT application_type FROM info"));
    EXPECT_TRUE(test_support::scratch_files(dir.path()).empty());
}

// The guarded conversion puts its result over the source itself, which MoveFileExA refuses while
// any handle is open on it: the library lets go of the source before the rename.
TEST_F(WindowsPlatformTest, GuardedInPlaceConvertsAnIdleSession) {
    mixer_session_report report;
    ASSERT_EQ(MIXER_SESSION_OK,
              convert_with(source, source, MIXER_SESSION_IN_PLACE_GUARDED, report))
        << report.message;
    EXPECT_EQ("2.1", test_support::stored_version(source));
    EXPECT_EQ(1, test_support::query_int(source, "SELECT application_type FROM info"));
    EXPECT_EQ("ok", integrity_of(source));
    EXPECT_FALSE(is_read_only(source));
    EXPECT_EQ(std::vector<std::string>{}, test_support::scratch_files(dir.path()));
    EXPECT_FALSE(test_support::file_exists(source + "-journal"));
}

// A WAL session whose last commit is still in its WAL: the commit is converted with the rest,
// and the old WAL is not played into the result.
TEST_F(WindowsPlatformTest, GuardedInPlaceConvertsAWalSessionWithItsCommits) {
    test_support::exec_sql(source, "PRAGMA journal_mode = WAL;");
    sqlite3* host = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(source.c_str(), &host));
    ASSERT_EQ(SQLITE_OK, sqlite3_db_config(host, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(host,
                                      "INSERT INTO snapshot (id, number, name) VALUES "
                                      "(777, 7770, 'in the WAL only');",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(host);
    ASSERT_TRUE(test_support::file_exists(source + "-wal"));

    mixer_session_report report;
    ASSERT_EQ(MIXER_SESSION_OK,
              convert_with(source, source, MIXER_SESSION_IN_PLACE_GUARDED, report))
        << report.message;
    EXPECT_EQ("2.1", test_support::stored_version(source));
    EXPECT_EQ(1, test_support::query_int(source, "SELECT count(*) FROM snapshot WHERE id = 777"));
    EXPECT_EQ("wal", test_support::query(source, "PRAGMA journal_mode").at(0).at(0).bytes);
    EXPECT_EQ("ok", integrity_of(source));
    EXPECT_TRUE(test_support::scratch_files(dir.path()).empty());
}

// Windows cannot replace a file that a program holds open, even an idle one: the call refuses
// as for a source in use, and the source stays as it was.
TEST_F(WindowsPlatformTest, GuardedInPlaceRefusesASessionAHostHoldsOpen) {
    sqlite3* host = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(source.c_str(), &host, SQLITE_OPEN_READWRITE, nullptr));
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(host, "SELECT count(*) FROM info", nullptr, nullptr, nullptr));
    const std::string before = test_support::read_file(source);
    mixer_session_report report;
    EXPECT_EQ(MIXER_SESSION_SOURCE_CHANGED,
              convert_with(source, source, MIXER_SESSION_IN_PLACE_GUARDED, report))
        << report.message;
    sqlite3_close(host);
    EXPECT_TRUE(test_support::read_file(source) == before) << "the source changed";
    EXPECT_EQ("1.3", test_support::stored_version(source));
    EXPECT_TRUE(test_support::scratch_files(dir.path()).empty());
}

TEST_F(WindowsPlatformTest, GuardedInPlaceRefusesASessionAnotherProgramReads) {
    const HANDLE reader = open_like_a_reader(source);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    const std::string before = test_support::read_file(source);
    mixer_session_report report;
    EXPECT_EQ(MIXER_SESSION_SOURCE_CHANGED,
              convert_with(source, source, MIXER_SESSION_IN_PLACE_GUARDED, report))
        << report.message;
    CloseHandle(reader);
    EXPECT_TRUE(test_support::read_file(source) == before) << "the source changed";
    EXPECT_TRUE(test_support::scratch_files(dir.path()).empty());
}

}  // namespace
