// mixer_session_convert: one status per situation, with the report's facts; the report written
// within its declared size only, its texts cut and terminated; nothing on standard error.
#include <mixer_session/convert_session.h>

#include "conversion/report_writer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/filesystem.hpp>

#ifndef _WIN32
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>
#else
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace fs = boost::filesystem;
using test_support::TempDir;

// Holds the two version numbers of a report as one value, so that a table row can name them
// together. Equality takes both parts: 2.0 and 2.1 differ although their major numbers match.
struct Version {
    int major;
    int minor;
    bool operator==(const Version& other) const {
        return major == other.major && minor == other.minor;
    }
};

// GoogleTest picks this operator up when a comparison fails, so the output reads 2.1 instead of a
// dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const Version& in_version) {
    return out << in_version.major << "." << in_version.minor;
}

// Expected for both versions in the rows whose step is MIXER_SESSION_STEP_NONE: the conversion
// ended before a version was established. Those rows expect -1 for both application types as well.
const Version kUnknown{-1, -1};
const Version k13{1, 3};
const Version k20{2, 0};
const Version k21{2, 1};

// A folder opened as a database: SQLite's unix VFS passes the system's EISDIR on; its Windows
// VFS finds the folder itself and says so in its extended code, with no system error.
#ifdef _WIN32
const int kFolderOpenCode = SQLITE_CANTOPEN_ISDIR;
const int kFolderOsError = 0;
#else
const int kFolderOpenCode = SQLITE_CANTOPEN;
const int kFolderOsError = EISDIR;
#endif

// The system's own code for a file another process holds, and for names the library refuses
// itself: errno on POSIX, GetLastError's code on Windows.
#ifdef _WIN32
const int kInUseOsError = ERROR_SHARING_VIOLATION;
const int kRefusedNameOsError = ERROR_INVALID_PARAMETER;
#else
const int kInUseOsError = EBUSY;
const int kRefusedNameOsError = EINVAL;
#endif

#ifndef _WIN32
// A report in memory that a forked child shares with the test, so that conversions that need
// a child process (fewer privileges, a mount namespace) report back in full.
class SharedReport {
  public:
    // The mapping has to exist before the fork. MAP_SHARED makes the child's writes visible here,
    // while ordinary heap memory would be copied on write and the test would still see the old
    // bytes.
    SharedReport() {
        void* memory = ::mmap(nullptr, sizeof(mixer_session_report), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure with MAP_FAILED, not with a null pointer, so a null check would let
        // the failure through.
        if (memory == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        m_report = static_cast<mixer_session_report*>(memory);
        // The pattern marks bytes nobody has written, which ShortReportGetsNoWritesPastItsSize
        // looks for. The size must be set after it, or the fill would overwrite the declared size.
        std::memset(m_report, 0xAB, sizeof(mixer_session_report));
        m_report->size = sizeof(mixer_session_report);
    }
    // The object owns the mapping. Copying is deleted because two owners would unmap the same
    // address twice.
    ~SharedReport() { ::munmap(m_report, sizeof(mixer_session_report)); }
    SharedReport(const SharedReport&) = delete;
    SharedReport& operator=(const SharedReport&) = delete;

    mixer_session_report* get() const { return m_report; }

  private:
    mixer_session_report* m_report;
};
#else
// Windows runs every conversion in the test process: the report needs no sharing.
class SharedReport {
  public:
    // make_unique hands out a zeroed report. The same 0xAB pattern as in the POSIX class then
    // replaces the zeros, so both platforms start a test from equal bytes, with the size again set
    // last.
    SharedReport() : m_report(std::make_unique<mixer_session_report>()) {
        std::memset(m_report.get(), 0xAB, sizeof(mixer_session_report));
        m_report->size = sizeof(mixer_session_report);
    }

    mixer_session_report* get() const { return m_report.get(); }

  private:
    std::unique_ptr<mixer_session_report> m_report;
};
#endif

// Whether a zero-terminated text within a field of in_capacity bytes is whole UTF-8.
bool terminated_utf8(const char* in_text, std::size_t in_capacity) {
    // The search is bounded by the field's capacity, so a text without a terminator gives false
    // instead of a read past the field.
    const void* end = std::memchr(in_text, '\0', in_capacity);
    if (end == nullptr) {
        return false;
    }
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - in_text);
    for (std::size_t i = 0; i < length;) {
        const unsigned char lead = static_cast<unsigned char>(in_text[i]);
        // The lead byte's high bits give the character's length: 0xC3 >> 5 is 6, so two bytes;
        // 0xE2 >> 4 is 14, so three. A lead that matches none of the tests counts as four.
        const std::size_t size = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
        // Catches a text cut inside its last character: for the bytes 'a', 'b', 0xC3 the length is
        // 3, and at i = 2 a two-byte character would end at 4.
        if (i + size > length) {
            return false;
        }
        for (std::size_t k = 1; k < size; ++k) {
            // Continuation bytes carry the top bits 10: 0xA9 & 0xC0 is 0x80 and passes, while an
            // ASCII 'x' (0x78) gives 0x40 and fails.
            if ((static_cast<unsigned char>(in_text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += size;
    }
    return true;
}

// Gives each test its own folder with a 1.3 session in it and a destination path where nothing
// exists yet. The members are public because the table's lambdas, which are not members, read and
// change them to arrange a case.
class ConvertStatusTest : public ::testing::Test {
  public:
    void SetUp() override {
        source = dir.file("source.session");
        dest = dir.file("dest.session");
        test_support::build_sample_session(source, "1.3");
    }

    // Runs before the members are destroyed, so the second connection is closed while its folder
    // still exists. The rollback ends a transaction that hold() left open; its result is ignored
    // because there may be none.
    void TearDown() override {
        if (other != nullptr) {
            sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        }
    }

    // Another connection to in_path that runs in_sql and stays open until the test ends.
    void hold(const std::string& in_path, const char* in_sql) {
        // The connection goes into the fixture's single pointer, which TearDown closes, so a test
        // may call hold() once.
        ASSERT_EQ(SQLITE_OK, sqlite3_open(in_path.c_str(), &other));
        // The SQL decides how much is blocked. BEGIN EXCLUSIVE shuts out readers too, so the
        // conversion cannot even learn the version and stays at step none. BEGIN IMMEDIATE still
        // admits readers, so 1.3 is reported and the upgrade step is what meets SQLITE_BUSY.
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, in_sql, nullptr, nullptr, nullptr));
    }

    TempDir dir;
    std::string source;
    std::string dest;
    sqlite3* other = nullptr;
    // Becomes the size option of the tmpfs mount, so it takes that option's syntax: a plain byte
    // count or a number with a suffix. A case may change it in arrange, which runs before the
    // mount.
    std::string volume_size = "64k";  // of the small volume
};

// Where the conversion runs: in the test process, in a child without root's privileges, or in
// a child whose destination folder is a small volume (64 KiB unless the case says otherwise).
enum class Runner { here, unprivileged, small_volume };

// One row of the table: how to set the situation up, where to run it, and what the status and
// report must then hold. The set-up parts are functions of the fixture because the rows are built
// before any fixture, and so any temporary path, exists.
struct StatusCase {
    const char* name;
    std::function<void(ConvertStatusTest&)> arrange;
    // Called after arrange. The pointer it returns usually belongs to a string of the fixture, so
    // that string must stay unchanged until the conversion has returned.
    std::function<const char*(ConvertStatusTest&)> source;
    // Called after source, so it sees any path that source has just changed.
    std::function<const char*(ConvertStatusTest&)> dest;
    Runner runner;
    mixer_session_status status;
    mixer_session_step step;
    Version before;
    Version after;
    std::int64_t application_type_before;
    std::int64_t application_type_after;
    int sqlite_code;
    // Empty when no call failed, never null: the test reads its first character to decide whether
    // a diagnostic is due.
    const char* failed_call;
    int os_error;
};

// GoogleTest uses this to print a row in its messages; without it the struct would appear as raw
// bytes.
void PrintTo(const StatusCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class ConvertStatusTable : public ConvertStatusTest,
                           public ::testing::WithParamInterface<StatusCase> {};

// Runs the conversion as the case says; returns the status, or -1 when the child could not
// set itself up.
int run_case(const StatusCase& in_case, const char* in_source, const char* in_dest,
             const std::string& in_volume, const std::string& in_volume_size,
             mixer_session_report* out_report) {
    // The same call serves all runners, so rows differ in their surroundings and paths but not in
    // the requested conversion. The result is an int so that it can travel through a child's
    // return value and stand beside -1.
    const auto convert = [&] {
        return static_cast<int>(mixer_session_convert(in_source, in_dest, 1, 2, 0, out_report));
    };
#ifdef _WIN32
    // The rows that need another runner are instantiated on POSIX systems only.
    (void)in_volume;
    (void)in_volume_size;
    return in_case.runner == Runner::here ? convert() : -1;
#else
    // Both of the first two runners return from the switch; what follows it is for the small
    // volume alone.
    switch (in_case.runner) {
        case Runner::here:
            return convert();
        case Runner::unprivileged:
            return test_support::run_unprivileged(convert);
        case Runner::small_volume:
            break;
    }
    const int status = test_support::run_in_child(
        [&] {
            // The order matters: the child first gets its own mount namespace, then makes all
            // mounts in it private so that nothing spreads back to the parent's, and then mounts
            // the tmpfs over the existing folder. The chain stops at the first call that fails.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", in_volume.c_str(), "tmpfs", 0,
                        ("size=" + in_volume_size).c_str()) != 0) {
                // Marks a failed set-up, apart from the conversion's own statuses; the parent
                // turns it into -1 and the test is skipped.
                return 100;
            }
            // Must run in this child: the tmpfs exists in its namespace alone, so the parent finds
            // the folder empty and judges the outcome by the shared report.
            return convert();
        },
        false);
    return status == 100 ? -1 : status;
#endif
}

TEST_P(ConvertStatusTable, StatusAndReportFitTheSituation) {
    const StatusCase& c = GetParam();
    const std::string volume = dir.file("volume");
    // The mount needs an existing folder. It is made for all rows and before arrange, and rows
    // that use another runner simply leave it unused.
    fs::create_directory(volume);
    c.arrange(*this);
    SharedReport shared;
    mixer_session_report* report = shared.get();
    // Source comes before destination on purpose. In MissingFileInPlace the source function
    // changes t.source to the missing path, and kSource as destination then yields that same path,
    // which makes the conversion one in place.
    const char* const from = c.source(*this);
    const char* const to = c.dest(*this);
    // Capturing starts after the arrangement and is read right after the run, so the text covers
    // the conversion and not the set-up.
    test_support::StderrCapture capture;
    const int status = run_case(c, from, to, volume, volume_size, report);
    const std::string written = capture.text();
    // Has to come before the checks: if the child never got as far as converting, the report still
    // holds its 0xAB pattern and comparing it would mean nothing.
    if (status == -1) {
        GTEST_SKIP() << "mounting a small volume needs root in a mount namespace";
    }
    EXPECT_EQ("", written) << "nothing may reach standard error";
    EXPECT_EQ(c.status, status) << mixer_session_status_name(
                                       static_cast<mixer_session_status>(status))
                                << ": " << report->message;
    EXPECT_EQ(c.step, report->step);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(c.before, (Version{report->major_before, report->minor_before}));
    EXPECT_EQ(c.after, (Version{report->major_after, report->minor_after}));
    EXPECT_EQ(c.application_type_before, report->application_type_before);
    EXPECT_EQ(c.application_type_after, report->application_type_after);
    EXPECT_EQ(c.sqlite_code, report->sqlite_code);
    EXPECT_STREQ(c.failed_call, report->failed_call);
    EXPECT_EQ(c.os_error, report->os_error);
    // make_pair turns the arrays into pointers, which gives the pairs one common type for the
    // list. The capacities must therefore be taken here with sizeof on the fields themselves; on
    // the pointer it would give the pointer's size.
    for (const auto& field : {std::make_pair(report->failed_call, sizeof(report->failed_call)),
                              std::make_pair(report->sql, sizeof(report->sql)),
                              std::make_pair(report->message, sizeof(report->message)),
                              std::make_pair(report->diagnostic, sizeof(report->diagnostic))}) {
        EXPECT_TRUE(terminated_utf8(field.first, field.second));
    }
    EXPECT_EQ(nullptr, std::strchr(report->message, '\n'));
    EXPECT_NE('\0', report->message[0]) << "every outcome has its line for a person";
    // Compares two truths, so it works both ways: a named call without a diagnostic fails, and so
    // does a diagnostic without a named call.
    EXPECT_EQ(c.failed_call[0] != '\0', report->diagnostic[0] != '\0')
        << "a failed call comes with its diagnostic";
}

const auto kSource = [](ConvertStatusTest& t) { return t.source.c_str(); };
const auto kDest = [](ConvertStatusTest& t) { return t.dest.c_str(); };
const auto kNull = [](ConvertStatusTest&) -> const char* { return nullptr; };
const auto kNothing = [](ConvertStatusTest&) {};

// Takes the sample session away first, so that the new content stands alone and nothing of the
// database is left under it.
void replace_source(ConvertStatusTest& t, const std::string& in_content) {
    fs::remove(t.source);
    test_support::write_file(t.source, in_content);
}

// The last argument names each test after its row, so row names must be unique within a suite and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    StatusTable, ConvertStatusTable,
    ::testing::Values(
        StatusCase{"Upgrade", kNothing, kSource, kDest, Runner::here, MIXER_SESSION_OK,
                   MIXER_SESSION_STEP_UPGRADE, k13, k21, 0, 1, 0, "", 0},
        StatusCase{"DefaultMigrationKeepsVersionAndType",
                   [](ConvertStatusTest& t) {
                       // Points the fixture at a second file, since SetUp has already built a 1.3
                       // session at the usual path. kSource runs later and picks up the new one.
                       t.source = t.dir.file("source-2.0.session");
                       test_support::build_sample_session(t.source, "2.0");
                   },
                   kSource, kDest, Runner::here, MIXER_SESSION_OK, MIXER_SESSION_STEP_DEFAULT, k20,
                   k20, 1, 1, 0, "", 0},
        StatusCase{"StepRolledBack",
                   [](ConvertStatusTest& t) {
                       // The upgrade itself drops this table, so with the table gone its statement
                       // fails to prepare. The expected versions stay at 1.3 on both sides because
                       // the step is undone.
                       test_support::exec_sql(t.source, "DROP TABLE recall_safe_presets;");
                   },
                   kSource, kDest, Runner::here, MIXER_SESSION_ROLLED_BACK,
                   MIXER_SESSION_STEP_UPGRADE, k13, k13, 0, 0, SQLITE_ERROR, "sqlite3_prepare_v2",
                   0},
        // The error items carry SQLite's primary code; the report its extended one.
        StatusCase{"StepStoppedByATrigger",
                   [](ConvertStatusTest& t) {
                       // The trigger aborts the first update of info, so the step fails on a
                       // constraint while running rather than on a statement that cannot be
                       // prepared.
                       test_support::exec_sql(t.source,
                                              "CREATE TRIGGER keep_info BEFORE UPDATE ON info "
                                              "BEGIN SELECT RAISE(ABORT, 'kept'); END;");
                   },
                   kSource, kDest, Runner::here, MIXER_SESSION_ROLLED_BACK,
                   MIXER_SESSION_STEP_UPGRADE, k13, k13, 0, 0, SQLITE_CONSTRAINT_TRIGGER,
                   "step done", 0},
        StatusCase{"MissingSource", kNothing,
                   [](ConvertStatusTest& t) {
                       t.source = t.dir.file("missing.session");
                       return t.source.c_str();
                   },
                   kDest, Runner::here, MIXER_SESSION_SOURCE_ERROR, MIXER_SESSION_STEP_NONE,
                   kUnknown, kUnknown, -1, -1, 0, "copy_file", ENOENT},
        StatusCase{"MissingFileInPlace", kNothing,
                   [](ConvertStatusTest& t) {
                       // With a missing file the in-place case fails when SQLite opens it, whereas
                       // MissingSource, with a separate destination, already fails in the copy.
                       // Hence the different failed call and SQLite code, though the system error
                       // is ENOENT in both.
                       t.source = t.dir.file("missing.session");
                       return t.source.c_str();
                   },
                   kSource, Runner::here, MIXER_SESSION_SOURCE_ERROR, MIXER_SESSION_STEP_NONE,
                   kUnknown, kUnknown, -1, -1, SQLITE_CANTOPEN, "sqlite3_open_v2", ENOENT},
        StatusCase{"FolderInPlace",
                   [](ConvertStatusTest& t) {
                       t.source = t.dir.file("folder.session");
                       fs::create_directory(t.source);
                   },
                   kSource, kSource, Runner::here, MIXER_SESSION_SOURCE_ERROR,
                   MIXER_SESSION_STEP_NONE, kUnknown, kUnknown, -1, -1, kFolderOpenCode,
                   "sqlite3_open_v2", kFolderOsError},
        StatusCase{"DestinationInUse",
                   [](ConvertStatusTest& t) {
                       // The SELECT inside an open transaction keeps a shared lock on the
                       // destination until TearDown, so even a mere reader must stop the
                       // conversion from replacing the file.
                       test_support::build_sample_session(t.dest, "2.0");
                       t.hold(t.dest, "BEGIN; SELECT count(*) FROM info;");
                   },
                   kSource, kDest, Runner::here, MIXER_SESSION_DESTINATION_ERROR,
                   MIXER_SESSION_STEP_NONE, kUnknown, kUnknown, -1, -1, 0, "prepare_destination",
                   kInUseOsError},
        StatusCase{"DestinationIsTheSourcesJournalName",
                   [](ConvertStatusTest& t) { t.dest = t.source + "-journal"; }, kSource, kDest,
                   Runner::here, MIXER_SESSION_DESTINATION_ERROR, MIXER_SESSION_STEP_NONE, kUnknown,
                   kUnknown, -1, -1, 0, "prepare_destination", kRefusedNameOsError},
        StatusCase{"NotADatabase",
                   [](ConvertStatusTest& t) { replace_source(t, std::string(8192, 'x')); }, kSource,
                   kDest, Runner::here, MIXER_SESSION_NOT_A_SESSION, MIXER_SESSION_STEP_NONE,
                   kUnknown, kUnknown, -1, -1, SQLITE_NOTADB, "sqlite3_prepare_v2", 0},
        StatusCase{
            "NoInfoTable",
            [](ConvertStatusTest& t) { test_support::exec_sql(t.source, "DROP TABLE info;"); },
            kSource, kDest, Runner::here, MIXER_SESSION_NOT_A_SESSION, MIXER_SESSION_STEP_NONE,
            kUnknown, kUnknown, -1, -1, SQLITE_ERROR, "sqlite3_prepare_v2", 0},
        StatusCase{"FileLockedExclusivelyByAnother",
                   [](ConvertStatusTest& t) { t.hold(t.source, "BEGIN EXCLUSIVE;"); }, kSource,
                   kSource, Runner::here, MIXER_SESSION_BUSY, MIXER_SESSION_STEP_NONE, kUnknown,
                   kUnknown, -1, -1, SQLITE_BUSY, "sqlite3_prepare_v2", 0},
        StatusCase{"AnotherWriterDuringTheStep",
                   [](ConvertStatusTest& t) { t.hold(t.source, "BEGIN IMMEDIATE;"); }, kSource,
                   kSource, Runner::here, MIXER_SESSION_BUSY, MIXER_SESSION_STEP_UPGRADE, k13, k13,
                   0, 0, SQLITE_BUSY, "step done", 0},
        StatusCase{"NullSource", kNothing, kNull, kDest, Runner::here,
                   MIXER_SESSION_INVALID_ARGUMENT, MIXER_SESSION_STEP_NONE, kUnknown, kUnknown, -1,
                   -1, 0, "", 0},
        StatusCase{"NullDestination", kNothing, kSource, kNull, Runner::here,
                   MIXER_SESSION_INVALID_ARGUMENT, MIXER_SESSION_STEP_NONE, kUnknown, kUnknown, -1,
                   -1, 0, "", 0}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

#ifndef _WIN32
// The rows that need another process: one without root's privileges, or one whose destination
// folder is a small volume in its own mount namespace.
INSTANTIATE_TEST_SUITE_P(
    StatusTablePosix, ConvertStatusTable,
    ::testing::Values(
        StatusCase{"UnreadableSource",
                   [](ConvertStatusTest& t) {
                       ::chmod(t.source.c_str(), 0);
                       // The child has to be able to enter the folder, so that EACCES comes from
                       // the file's own mode 0 and not from the way to it.
                       test_support::make_world_accessible(t.dir.path(), true);
                   },
                   kSource, kDest, Runner::unprivileged, MIXER_SESSION_SOURCE_ERROR,
                   MIXER_SESSION_STEP_NONE, kUnknown, kUnknown, -1, -1, 0, "copy_file", EACCES},
        StatusCase{"ReadOnlyDestinationFolder",
                   [](ConvertStatusTest& t) {
                       // Mode 0555 lets the child enter and list this folder but not create a file
                       // in it. The outer folder and the source are opened up so that the
                       // destination is the one obstacle left.
                       fs::create_directory(t.dir.file("locked"));
                       ::chmod(t.dir.file("locked").c_str(), 0555);
                       test_support::make_world_accessible(t.dir.path(), false);
                       test_support::make_world_accessible(t.source, false);
                       t.dest = t.dir.file("locked/dest.session");
                   },
                   kSource, kDest, Runner::unprivileged, MIXER_SESSION_DESTINATION_ERROR,
                   MIXER_SESSION_STEP_NONE, kUnknown, kUnknown, -1, -1, 0, "copy_file", EACCES},
        StatusCase{"NoRoomForTheCopy",
                   [](ConvertStatusTest& t) {
                       // The blob alone takes 200000 bytes, more than three times the 65536 of the
                       // default volume, so the copy cannot fit whatever else the session holds.
                       test_support::exec_sql(t.source,
                                              "CREATE TABLE ballast(b); INSERT INTO ballast "
                                              "VALUES (zeroblob(200000));");
                       t.dest = t.dir.file("volume/dest.session");
                   },
                   kSource, kDest, Runner::small_volume, MIXER_SESSION_NO_ROOM,
                   MIXER_SESSION_STEP_NONE, kUnknown, kUnknown, -1, -1, SQLITE_CANTOPEN,
                   "sqlite3_open_v2", ENOENT},
        StatusCase{"VolumeFillsDuringTheStep",
                   [](ConvertStatusTest& t) {
                       // The upgrade rebuilds snapshot with its rows: a large one needs as
                       // much room again. SQLite keeps no system error for a full disk.
                       test_support::exec_sql(t.source,
                                              "INSERT INTO snapshot (id, number, note) "
                                              "VALUES (999, 999, zeroblob(200000));");
                       // Room for the copy and a page more: not for the rebuilt table.
                       const std::uintmax_t pages = fs::file_size(t.source) / 4096 + 2;
                       // The size is measured after the insert, so the blob counts. A file of 60
                       // pages, 245760 bytes, gives 62 pages or 253952 bytes: 8192 to spare, while
                       // the rebuilt table needs about 200000 more.
                       t.volume_size = std::to_string(pages * 4096);
                       t.dest = t.dir.file("volume/dest.session");
                   },
                   kSource, kDest, Runner::small_volume, MIXER_SESSION_NO_ROOM,
                   // The step writes no journal: its pages reach the file at the commit.
                   MIXER_SESSION_STEP_UPGRADE, k13, k13, 0, 0, SQLITE_FULL, "sqlite3_exec", 0}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });
#endif

// The report of a failed step carries the very text KVTR_ConvertSession writes to the channel.
TEST_F(ConvertStatusTest, StepDiagnosticIsTheOneTheChannelGets) {
    // Makes the upgrade fail at a known statement, so that there is a diagnostic to compare.
    test_support::exec_sql(source, "DROP TABLE recall_safe_presets;");
    std::string channel;
    {
        // The inner scope ends the capture before the second conversion starts, so channel holds
        // the first one's output and nothing else.
        test_support::StderrCapture capture;
        EXPECT_FALSE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0));
        channel = capture.text();
    }
    SharedReport shared;
    // Repeats the conversion with the same paths and arguments. The first run worked on a copy, so
    // the source still lacks the table and the same failure recurs.
    EXPECT_EQ(MIXER_SESSION_ROLLED_BACK,
              mixer_session_convert(source.c_str(), dest.c_str(), 1, 2, 0, shared.get()));
    EXPECT_EQ(1, test_support::count_diagnostics(channel));
    // Compares whole contents, line ends included, so the report's text may be neither trimmed nor
    // reworded against the channel's.
    EXPECT_EQ(channel, shared.get()->diagnostic);
    EXPECT_STREQ("DROP TABLE recall_safe_presets", shared.get()->sql);
}

// Goes through a success, a failure that has facts to report, and a refusal of the arguments,
// since each could try to fill in the absent report.
TEST_F(ConvertStatusTest, NullReportIsAllowed) {
    EXPECT_EQ(MIXER_SESSION_OK,
              mixer_session_convert(source.c_str(), dest.c_str(), 1, 2, 0, nullptr));
    EXPECT_EQ(MIXER_SESSION_SOURCE_ERROR,
              mixer_session_convert(dir.file("missing").c_str(), dest.c_str(), 1, 2, 0, nullptr));
    EXPECT_EQ(MIXER_SESSION_INVALID_ARGUMENT,
              mixer_session_convert(nullptr, nullptr, 1, 2, 0, nullptr));
}

// An older host declares a shorter struct: the library writes the fields that lie wholly within
// the size it declared, and not one byte past it.
TEST_F(ConvertStatusTest, ShortReportGetsNoWritesPastItsSize) {
    // A failing step is used because it has something to say in the call, SQL and diagnostic
    // fields; after a success they would be empty and a stray write harder to provoke.
    test_support::exec_sql(source, "DROP TABLE recall_safe_presets;");
    const std::size_t sizes[] = {0,
                                 sizeof(std::uint32_t),
                                 offsetof(mixer_session_report, major_after),
                                 offsetof(mixer_session_report, application_type_after) + 4,
                                 offsetof(mixer_session_report, failed_call),
                                 offsetof(mixer_session_report, sql) + 100,
                                 offsetof(mixer_session_report, diagnostic)};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        // A new report for each size brings back the full 0xAB pattern, so bytes written in one
        // round cannot hide or fake a write in the next.
        SharedReport shared;
        mixer_session_report* report = shared.get();
        report->size = static_cast<std::uint32_t>(size);
        EXPECT_EQ(MIXER_SESSION_ROLLED_BACK,
                  mixer_session_convert(source.c_str(), dest.c_str(), 1, 2, 0, report));
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(report);
        // The size field was filled in by the test itself, so its four bytes cannot be judged. For
        // size 0 the scan starts at max(0, 4) = 4, and for larger sizes at the declared end.
        std::size_t first_untouched = std::max(size, sizeof(std::uint32_t));
        for (std::size_t i = first_untouched; i < sizeof(mixer_session_report); ++i) {
            ASSERT_EQ(0xAB, bytes[i]) << "byte " << i << " written";
        }
        // Reaching the offset of major_after means that the fields before it fit whole, so they
        // must have been written. The later conditions work the same way: a short report still has
        // to carry what it has room for.
        if (size >= offsetof(mixer_session_report, major_after)) {
            EXPECT_EQ(MIXER_SESSION_STEP_UPGRADE, report->step);
            EXPECT_EQ(k13, (Version{report->major_before, report->minor_before}));
        }
        if (size >= offsetof(mixer_session_report, failed_call)) {
            EXPECT_EQ(SQLITE_ERROR, report->sqlite_code);
            EXPECT_EQ(0, report->os_error);
        }
        if (size >= offsetof(mixer_session_report, diagnostic)) {
            EXPECT_STREQ("sqlite3_prepare_v2", report->failed_call);
            EXPECT_STREQ("DROP TABLE recall_safe_presets", report->sql);
        }
    }
}

// A path of two-byte characters longer than the message and the diagnostic: both are cut at a
// character boundary, near their capacity, and terminated.
TEST_F(ConvertStatusTest, LongTextsAreCutAtACharacterBoundary) {
    // The 36 parts add 18 * 122 + 18 * 123 = 4410 bytes, which is over Linux's limit of 4096 for a
    // path, while a single name stays at 122 bytes or fewer, below the usual limit of 255.
    std::string missing = dir.path();
    for (int part = 0; part < 36; ++part) {
        // The extra letter in odd parts shifts the two-byte characters by one, so they start at
        // even offsets in some parts and at odd ones in others.
        missing += "/x" + std::string(part % 2 == 0 ? "" : "y");
        for (int i = 0; i < 60; ++i) {
            missing += "\xC3\xA9";  // é
        }
    }
    SharedReport shared;
    mixer_session_report* report = shared.get();
    EXPECT_EQ(MIXER_SESSION_SOURCE_ERROR,
              mixer_session_convert(missing.c_str(), dest.c_str(), 1, 2, 0, report));
#ifndef _WIN32
    EXPECT_EQ(ENAMETOOLONG, report->os_error);
#else
    EXPECT_NE(0, report->os_error);
#endif
    EXPECT_TRUE(terminated_utf8(report->message, sizeof(report->message)));
    EXPECT_TRUE(terminated_utf8(report->diagnostic, sizeof(report->diagnostic)));
    // The longest possible text is the capacity less one for the terminator, and dropping half of
    // a two-byte character costs one byte more. The margin of 4 admits that but not a text cut
    // much too early.
    EXPECT_GE(std::strlen(report->message), sizeof(report->message) - 4);
    EXPECT_GE(std::strlen(report->diagnostic), sizeof(report->diagnostic) - 4);
}

// fitting_length on its own: where a text is cut for a field of a given capacity.
TEST(ReportTextCut, CutsBeforeTheCharacterThatWouldBeSplit) {
    // The kept count is in bytes and leaves out the terminator, so it is at most capacity - 1, or
    // 0 when the capacity is 0.
    struct Cut {
        const char* text;
        std::size_t capacity;
        std::size_t kept;
    };
    const Cut cuts[] = {
        {"abc", 4, 3},                // fits with its terminator
        {"abcd", 4, 3},               // one ASCII byte too many
        {"ab\xC3\xA9", 4, 2},         // é would lose its second byte
        {"a\xE2\x82\xAC", 4, 1},      // € (three bytes) would lose its last
        {"a\xE2\x82\xAC", 3, 1},      // € would keep only its lead byte
        {"\xF0\x9F\x8E\x9Bx", 5, 4},  // a four-byte character fits exactly
        {"\xF0\x9F\x8E\x9Bx", 4, 0},  // and goes whole when it does not
        {"abc", 1, 0},                // only the terminator fits
        {"abc", 0, 0},                // not even that
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.text);
        // The length is passed without the terminator; fitting_length has to reserve that byte
        // itself, which is why "abcd" with a capacity of 4 keeps 3.
        EXPECT_EQ(cut.kept,
                  mixer_session::fitting_length(cut.text, std::strlen(cut.text), cut.capacity));
    }
}

TEST(StatusNames, EveryStatusAndStepHasItsName) {
    EXPECT_STREQ("ok", mixer_session_status_name(MIXER_SESSION_OK));
    EXPECT_STREQ("rolled back", mixer_session_status_name(MIXER_SESSION_ROLLED_BACK));
    EXPECT_STREQ("no room", mixer_session_status_name(MIXER_SESSION_NO_ROOM));
    EXPECT_STREQ("internal error", mixer_session_status_name(MIXER_SESSION_INTERNAL_ERROR));
    // Values outside the enumeration, as a newer library might hand to older code, must still give
    // a printable text. The step names are checked below with -1 in the same way.
    EXPECT_STREQ("unknown status",
                 mixer_session_status_name(static_cast<mixer_session_status>(99)));
    EXPECT_STREQ("default", mixer_session_step_name(MIXER_SESSION_STEP_DEFAULT));
    EXPECT_STREQ("unknown step", mixer_session_step_name(static_cast<mixer_session_step>(-1)));
}

}  // namespace
