// mixer_session_convert_with_options: the options it refuses before touching anything, the
// application type it keeps, a failed step through every entry point, and the guarded in-place
// conversion of a session nobody else uses.
#include <mixer_session/convert_session.h>

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using test_support::TempDir;

// FailedStep searches the diagnostic and the message for this stem, so a scratch file's name
// leaking into text meant for the caller fails the test.
const char kScratchStem[] = ".msconv-";

// Every name in a folder, sorted.
bool contains(const std::string& in_text, const std::string& in_part) {
    // A plain, case-sensitive substring search. An empty part is found in any text, so a check
    // that expects a match needs a non-empty part to prove anything.
    return in_text.find(in_part) != std::string::npos;
}

// Clears the whole struct with memset, padding included, because NullOptions compares two reports
// with memcmp. The zeros also make later checks meaningful: an empty message or a zero version is
// what the test put there, anything else was written by the call. The size has to be set after the
// clearing.
mixer_session_report fresh_report() {
    mixer_session_report report;
    std::memset(&report, 0, sizeof report);
    report.size = sizeof report;
    return report;
}

// Value-initialises the struct first, so a field other than size and flags goes to the call as
// zero.
mixer_session_options options_with(std::uint32_t in_flags) {
    mixer_session_options options{};
    options.size = sizeof options;
    options.flags = in_flags;
    return options;
}

// Reads the version back from the file itself, independently of what the report claims.
std::int64_t version_major(const std::string& in_path) {
    return test_support::query_int(in_path, "SELECT schema_version_major FROM info");
}

// The marker row that tells this test's sessions apart from the samples they start as.
void add_marker(const std::string& in_path, const std::string& in_text) {
    // The text is spliced between single quotes, so it must not contain one. The table is created
    // without IF NOT EXISTS, so a session can be marked once; a second call on the same file would
    // fail at CREATE TABLE.
    test_support::exec_sql(in_path,
                           "CREATE TABLE test_marker (text text); INSERT INTO test_marker "
                           "VALUES ('" +
                               in_text + "');");
}

// ---------------------------------------------------------------------------------------------
// Options refused, or taken, before anything changes.

// What stands at the destination when the call is made.
enum class DestKind { missing, other_session, source_itself };

// One row of the options table: the size and flags to declare, what stands at the destination, and
// the status expected back. The size is a free value rather than the struct's real one, so that
// rows can declare too little or too much.
struct OptionsCase {
    const char* name;
    std::uint32_t size;
    std::uint32_t flags;
    DestKind dest;
    mixer_session_status status;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it a failure would show the struct as raw bytes.
void PrintTo(const OptionsCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class OptionsTable : public ::testing::TestWithParam<OptionsCase> {};

// Takes a snapshot of the folder and both files, makes one call, then follows one of two paths. A
// successful row checks the converted destination and returns; a refused row must find the folder,
// the source and the old destination exactly as they were in the snapshot.
TEST_P(OptionsTable, AreRefusedOrTakenBeforeAnythingChanges) {
    const OptionsCase& c = GetParam();
    TempDir dir;
    const std::string source = dir.file("source.session");
    test_support::build_sample_session(source, "1.3");
    add_marker(source, "source");
    std::string dest = dir.file("dest.session");
    if (c.dest == DestKind::other_session) {
        // Version 2.0 without a marker, so this file differs from the 1.3 source and a replaced
        // destination cannot pass for the old one.
        test_support::build_sample_session(dest, "2.0");
    } else if (c.dest == DestKind::source_itself) {
        // The same path string for both arguments, which makes the source count as a destination
        // that already exists.
        dest = source;
    }
    // The snapshots come after the last setup write and before the call; taken any earlier, they
    // would blame the call for changes made by the setup.
    const std::string source_bytes = test_support::read_file(source);
    const bool dest_existed = test_support::file_exists(dest);
    // The empty string is a placeholder for a missing destination; it is not compared later,
    // because that check also depends on dest_existed.
    const std::string dest_bytes = dest_existed ? test_support::read_file(dest) : std::string();
    const std::vector<std::string> before = test_support::folder_entries(dir.path());

    // Room for a later, longer options struct: the fields past the declared size read as zero.
    unsigned char storage[64] = {};
    // The struct is laid over the start of the zeroed array, so a row may declare up to 64 bytes,
    // as LongerStructFromANewerHost does. A row with a larger size would need a larger array.
    mixer_session_options* options = reinterpret_cast<mixer_session_options*>(storage);
    options->size = c.size;
    options->flags = c.flags;
    mixer_session_report report = fresh_report();
    const mixer_session_status status =
        mixer_session_convert_with_options(source.c_str(), dest.c_str(), 1, 2, 0, options, &report);

    EXPECT_EQ(c.status, status) << mixer_session_status_name(status) << ": " << report.message;
    // Holds for success as well as refusal: fresh_report left the message empty, so the call has
    // to write one either way.
    EXPECT_NE('\0', report.message[0]);
    // A successful call is meant to change the destination, so the comparisons with the snapshots
    // below do not apply and the test ends here.
    if (c.status == MIXER_SESSION_OK) {
        EXPECT_EQ(2, version_major(dest));
        EXPECT_EQ(MIXER_SESSION_STEP_UPGRADE, report.step);
        EXPECT_TRUE(test_support::scratch_files(dir.path()).empty());
        return;
    }
    // Comparing the full listing catches a scratch file left behind as well as a destination that
    // was created or removed.
    EXPECT_EQ(before, test_support::folder_entries(dir.path())) << "no file may come or go";
    EXPECT_EQ(MIXER_SESSION_STEP_NONE, report.step);
    // The report started with 0 here, so -1 is a value the call wrote itself: it refused before it
    // had a source version to report.
    EXPECT_EQ(-1, report.major_before);
    // Compared inside EXPECT_TRUE so that a failure prints the short text instead of two whole
    // database files.
    EXPECT_TRUE(test_support::read_file(source) == source_bytes) << "the source changed";
    if (dest_existed) {
        EXPECT_TRUE(test_support::read_file(dest) == dest_bytes) << "the destination changed";
    }
}

// The size rows pin the boundary. With 4-byte fields the first version is 8 bytes long: 7 is an
// invalid argument, while 8 gets as far as the flags, and NO_REPLACE then answers
// DESTINATION_EXISTS. That second status proves that the short struct was accepted and its flags
// were read. KnownAndUnknownFlags shows that one unknown bit spoils the call even beside a valid
// one.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionsTable,
    ::testing::Values(
        OptionsCase{"UnknownFlag", sizeof(mixer_session_options), 16, DestKind::missing,
                    MIXER_SESSION_INVALID_ARGUMENT},
        OptionsCase{"HighestFlag", sizeof(mixer_session_options), 0x80000000u,
                    DestKind::other_session, MIXER_SESSION_INVALID_ARGUMENT},
        OptionsCase{"KnownAndUnknownFlags", sizeof(mixer_session_options),
                    MIXER_SESSION_NO_REPLACE | 32, DestKind::other_session,
                    MIXER_SESSION_INVALID_ARGUMENT},
        OptionsCase{"SizeZero", 0, 0, DestKind::other_session, MIXER_SESSION_INVALID_ARGUMENT},
        OptionsCase{"SizeOfTheSizeFieldOnly", sizeof(std::uint32_t), 0, DestKind::other_session,
                    MIXER_SESSION_INVALID_ARGUMENT},
        // The first version of the struct held size and flags only.
        OptionsCase{"SizeOneByteShortOfTheFirstVersion", 2 * sizeof(std::uint32_t) - 1, 0,
                    DestKind::other_session, MIXER_SESSION_INVALID_ARGUMENT},
        OptionsCase{"TheFirstVersionsSizeIsTaken", 2 * sizeof(std::uint32_t),
                    MIXER_SESSION_NO_REPLACE, DestKind::other_session,
                    MIXER_SESSION_DESTINATION_EXISTS},
        OptionsCase{"GuardedWithAnotherFile", sizeof(mixer_session_options),
                    MIXER_SESSION_IN_PLACE_GUARDED, DestKind::other_session,
                    MIXER_SESSION_INVALID_ARGUMENT},
        OptionsCase{"GuardedWithAMissingFile", sizeof(mixer_session_options),
                    MIXER_SESSION_IN_PLACE_GUARDED, DestKind::missing,
                    MIXER_SESSION_INVALID_ARGUMENT},
        OptionsCase{"NoReplaceOnAnExistingFile", sizeof(mixer_session_options),
                    MIXER_SESSION_NO_REPLACE, DestKind::other_session,
                    MIXER_SESSION_DESTINATION_EXISTS},
        OptionsCase{"NoReplaceOnTheSourceItself", sizeof(mixer_session_options),
                    MIXER_SESSION_NO_REPLACE, DestKind::source_itself,
                    MIXER_SESSION_DESTINATION_EXISTS},
        OptionsCase{"NoFlagsReplaces", sizeof(mixer_session_options), 0, DestKind::other_session,
                    MIXER_SESSION_OK},
        OptionsCase{"LongerStructFromANewerHost", 64, MIXER_SESSION_NO_REPLACE, DestKind::missing,
                    MIXER_SESSION_OK}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

// Null options are mixer_session_convert's call: the same status, report and result.
TEST(NullOptions, AreTheCallWithoutOptions) {
    // Converts one 2.0 source down to 1.3 twice, into two new files, so that the entry point is
    // the one thing that differs between the runs.
    TempDir dir;
    const std::string source = dir.file("source.session");
    test_support::build_sample_session(source, "2.0");
    mixer_session_report plain = fresh_report();
    mixer_session_report with_null = fresh_report();
    ASSERT_EQ(MIXER_SESSION_OK,
              mixer_session_convert(source.c_str(), dir.file("a").c_str(), 0, 1, 3, &plain));
    ASSERT_EQ(MIXER_SESSION_OK,
              mixer_session_convert_with_options(source.c_str(), dir.file("b").c_str(), 0, 1, 3,
                                                 nullptr, &with_null));
    // Compares the contents as dumps, so the two files need not match byte for byte.
    EXPECT_TRUE(test_support::dump_database(dir.file("a")) ==
                test_support::dump_database(dir.file("b")));
    // Covers the bytes in front of message; the message and whatever follows it stay out. This
    // relies on fresh_report having zeroed the padding, since stray padding bytes would make equal
    // reports differ.
    EXPECT_EQ(0, std::memcmp(&plain, &with_null, offsetof(mixer_session_report, message)));
}

// ---------------------------------------------------------------------------------------------
// The application type a step records.

struct TypeCase {
    const char* name;
    // The schema version the session is built at. Together with major and minor it decides the
    // direction: "1.3" to 2.0 is an upgrade, "2.0" to 1.3 a downgrade.
    const char* sample;
    // The session's own type; -1: the session's info has a type column without a value.
    std::int64_t own;
    // The application type passed as the call's argument. The rows choose it to differ from the
    // type expected under the opposite rule, so a pass shows which of the two values was used.
    std::uint64_t asked;
    std::uint32_t flags;
    std::int32_t major;
    std::int32_t minor;
    // The type expected afterwards, both in the info row and in the report.
    std::int64_t recorded;
};

void PrintTo(const TypeCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class ApplicationTypeTable : public ::testing::TestWithParam<TypeCase> {};

// An info table whose application type may be missing, with the sample's version.
void set_own_type(const std::string& in_path, std::int64_t in_own) {
    // A real type needs no more than an update of the existing column. The statement has no WHERE
    // clause, so it sets each row of info.
    if (in_own >= 0) {
        test_support::exec_sql(
            in_path, "UPDATE info SET application_type = " + std::to_string(in_own) + ";");
        return;
    }
    // Rebuilds info with a nullable type column, so that the NULL is accepted whatever constraint
    // the sample's own column has. The order matters: the rows are kept in info_kept first,
    // because dropping info would lose the version and creation text that the new table is filled
    // from.
    test_support::exec_sql(
        in_path,
        "CREATE TABLE info_kept AS SELECT * FROM info; DROP TABLE info;"
        "CREATE TABLE info (id integer NOT NULL, schema_version_major integer, "
        "schema_version_minor integer, application_type integer, created text, "
        "CONSTRAINT Pk_info PRIMARY KEY (id));"
        "INSERT INTO info SELECT id, schema_version_major, schema_version_minor, NULL, created "
        "FROM info_kept; DROP TABLE info_kept;");
}

TEST_P(ApplicationTypeTable, IsTheSessionsOwnWhenKept) {
    const TypeCase& c = GetParam();
    TempDir dir;
    const std::string source = dir.file("source.session");
    test_support::build_sample_session(source, c.sample);
    set_own_type(source, c.own);
    // The guarded flag is refused when source and destination are different files, so a row that
    // carries it must convert the source onto itself. Deriving the destination from the flag keeps
    // the two in step.
    const bool in_place = (c.flags & MIXER_SESSION_IN_PLACE_GUARDED) != 0;
    const std::string dest = in_place ? source : dir.file("dest.session");
    const mixer_session_options options = options_with(c.flags);
    mixer_session_report report = fresh_report();
    ASSERT_EQ(MIXER_SESSION_OK,
              mixer_session_convert_with_options(source.c_str(), dest.c_str(), c.asked, c.major,
                                                 c.minor, &options, &report))
        << report.message;
    // The file and the report are checked separately, because either could be right while the
    // other is wrong.
    EXPECT_EQ(c.recorded,
              test_support::query_int(dest, "SELECT application_type FROM info WHERE id = 0"));
    EXPECT_EQ(c.recorded, report.application_type_after);
    // The step has to change the existing info row; a second row beside it could still satisfy the
    // query for id 0.
    EXPECT_EQ(1, test_support::query_int(dest, "SELECT count(*) FROM info"));
}

// UpgradeKeepsFiveAsOne shows that keeping also normalises: the session says 5, the argument is 0,
// and 1 is recorded, which cannot have come from the argument. In the rows with an own type of -1
// there is nothing to keep, so the argument 1 is recorded in spite of the flag.
INSTANTIATE_TEST_SUITE_P(
    Types, ApplicationTypeTable,
    ::testing::Values(TypeCase{"UpgradeKeepsZeroAskedOne", "1.3", 0, 1,
                               MIXER_SESSION_KEEP_APPLICATION_TYPE, 2, 0, 0},
                      TypeCase{"UpgradeKeepsFiveAsOne", "1.3", 5, 0,
                               MIXER_SESSION_KEEP_APPLICATION_TYPE, 2, 0, 1},
                      TypeCase{"DowngradeKeepsOneAskedZero", "2.0", 1, 0,
                               MIXER_SESSION_KEEP_APPLICATION_TYPE, 1, 3, 1},
                      TypeCase{"UpgradeWithoutATypeTakesTheArgument", "1.3", -1, 1,
                               MIXER_SESSION_KEEP_APPLICATION_TYPE, 2, 0, 1},
                      TypeCase{"DowngradeWithoutATypeTakesTheArgument", "2.0", -1, 1,
                               MIXER_SESSION_KEEP_APPLICATION_TYPE, 1, 3, 1},
                      TypeCase{"GuardedInPlaceKeepsToo", "1.3", 0, 1,
                               MIXER_SESSION_KEEP_APPLICATION_TYPE | MIXER_SESSION_IN_PLACE_GUARDED,
                               2, 0, 0},
                      TypeCase{"WithoutTheFlagTheArgumentWins", "1.3", 0, 1, 0, 2, 0, 1},
                      TypeCase{"WithoutTheFlagZeroWins", "2.0", 1, 0, 0, 1, 3, 0}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A failed step, through every entry point.

enum class EntryPoint { kvtr, convert, with_options };
// What the destination holds after the failure.
enum class DestAfter { unconverted_copy, old_bytes, missing, source_unchanged };

// One entry point with its flags, and the state of the destination before and after the failed
// step. Each row is run against each entry of kBreakages.
struct FailureCase {
    const char* name;
    EntryPoint entry;
    std::uint32_t flags;
    // Whether a file stands at the destination before the call. It is true for the guarded row
    // too, where that file is the source itself.
    bool dest_exists;
    // Also selects the in-place run: source_unchanged makes the test pass the source as its own
    // destination.
    DestAfter after;
};

// A way to make the upgrade fail, and the statement that fails.
struct Breakage {
    const char* name;
    // Run on the source before the conversion, so the damage is part of what gets copied.
    const char* sql;
    // Must equal the SQL text in the report exactly, without a closing semicolon and with
    // parameters still shown by name. It is also searched for in the diagnostic.
    const char* failing_statement;
};

// The two entries fail at different moments. SQLite rejects the DROP of a table that is gone while
// preparing the statement, whereas the trigger's RAISE(ABORT) stops the UPDATE while it runs. A
// change to the upgrade's wording of either statement has to be repeated here.
const Breakage kBreakages[] = {
    {"MissingTable", "DROP TABLE recall_safe_presets;", "DROP TABLE recall_safe_presets"},
    {"TriggerRaises",
     "CREATE TRIGGER keep_info BEFORE UPDATE ON info BEGIN SELECT RAISE(ABORT, 'kept'); END;",
     "UPDATE info SET application_type = :application_type"},
};

// An upgrade through mixer_session_convert, or through mixer_session_convert_with_options with
// in_flags.
mixer_session_status convert_through(EntryPoint in_entry, std::uint32_t in_flags,
                                     const std::string& in_source, const std::string& in_dest,
                                     mixer_session_report& out_report) {
    // The flags matter to the with_options branch alone; convert ignores them. A kvtr value would
    // also land in the with_options branch, so callers handle that entry point themselves before
    // coming here.
    const mixer_session_options options = options_with(in_flags);
    return in_entry == EntryPoint::convert
               ? mixer_session_convert(in_source.c_str(), in_dest.c_str(), 1, 2, 0, &out_report)
               : mixer_session_convert_with_options(in_source.c_str(), in_dest.c_str(), 1, 2, 0,
                                                    &options, &out_report);
}

class FailedStep : public ::testing::TestWithParam<std::tuple<FailureCase, Breakage>> {};

// Breaks a marked 1.3 session, converts it through one entry point and checks three things in
// turn: how the failure is reported, what the destination holds, and which files remain. The
// report checks differ by entry point, while the later ones depend on the row's expected outcome.
TEST_P(FailedStep, EndsAsTheEntryPointPromises) {
    const FailureCase& c = std::get<0>(GetParam());
    const Breakage& breakage = std::get<1>(GetParam());
    TempDir dir;
    const std::string source = dir.file("source.session");
    test_support::build_sample_session(source, "1.3");
    add_marker(source, "source");
    // The breakage goes in before the snapshots below, so that they describe the broken source the
    // call will see.
    test_support::exec_sql(source, breakage.sql);
    const bool in_place = c.after == DestAfter::source_unchanged;
    const std::string dest = in_place ? source : dir.file("dest.session");
    // In place there is no separate destination to prepare, and building one would overwrite the
    // source. Otherwise the marker text tells the old destination from a copy of the source.
    if (c.dest_exists && !in_place) {
        test_support::build_sample_session(dest, "2.0");
        add_marker(dest, "old destination");
    }
    const std::string source_bytes = test_support::read_file(source);
    // A second form of the source, for the unconverted copy: that destination is compared by
    // contents, the source itself by bytes.
    const test_support::DatabaseDump source_dump = test_support::dump_database(source);
    const std::string old_dest = c.dest_exists ? test_support::read_file(dest) : std::string();

    std::string diagnostic;
    std::string message;
    {
        // Must be constructed before the call to catch its output, and its text is read while it
        // is still in scope. The block ends the capture before the remaining checks.
        test_support::StderrCapture capture;
        if (c.entry == EntryPoint::kvtr) {
            // This entry point has no report, so its false result and one diagnostic on standard
            // error are all it tells the caller.
            EXPECT_FALSE(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0));
            diagnostic = capture.text();
            EXPECT_EQ(1, test_support::count_diagnostics(diagnostic)) << diagnostic;
        } else {
            mixer_session_report report = fresh_report();
            const mixer_session_status status =
                convert_through(c.entry, c.flags, source, dest, report);
            EXPECT_EQ(MIXER_SESSION_ROLLED_BACK, status) << report.message;
            EXPECT_STREQ(breakage.failing_statement, report.sql);
            EXPECT_EQ(MIXER_SESSION_STEP_UPGRADE, report.step);
            // The report was zeroed, so 1 and 3 were filled in by the call: they are the version
            // of the 1.3 sample, not the 2.0 that was asked for.
            EXPECT_EQ(1, report.major_after) << "the facts after a rollback are those before it";
            EXPECT_EQ(3, report.minor_after);
            EXPECT_EQ("", capture.text()) << "nothing may reach standard error";
            // Copied into strings that outlive the report, so the text checks below serve each
            // entry point. For kvtr the message stays empty.
            diagnostic = report.diagnostic;
            message = report.message;
        }
    }
    // The step's text names the statement; the private copy it ran in is nobody's business.
    EXPECT_TRUE(contains(diagnostic, breakage.failing_statement)) << diagnostic;
    EXPECT_FALSE(contains(diagnostic, kScratchStem)) << diagnostic;
    EXPECT_FALSE(contains(message, kScratchStem)) << message;

    // Runs for each row, the in-place one included, which is why source_unchanged needs no check
    // of its own in the switch.
    EXPECT_TRUE(test_support::read_file(source) == source_bytes) << "the source changed";
    switch (c.after) {
        case DestAfter::unconverted_copy:
            // The marker and the breakage are part of the dump, so neither the old destination nor
            // a half-converted file can match it.
            EXPECT_TRUE(test_support::dump_database(dest) == source_dump)
                << "the destination is no fresh unconverted copy";
            break;
        case DestAfter::old_bytes:
            EXPECT_TRUE(test_support::read_file(dest) == old_dest) << "the old destination changed";
            break;
        case DestAfter::missing:
            EXPECT_FALSE(test_support::file_exists(dest));
            break;
        case DestAfter::source_unchanged:
            break;
    }
    // One file is expected when the destination is the source or must not exist, otherwise two,
    // listed by name. The exact match also rules out journal and WAL files.
    const std::vector<std::string> expected_entries =
        in_place || c.after == DestAfter::missing
            ? std::vector<std::string>{"source.session"}
            : std::vector<std::string>{"dest.session", "source.session"};
    EXPECT_EQ(expected_entries, test_support::folder_entries(dir.path()))
        << "no scratch file or companion may stay behind";
}

// Eight rows times two breakages give sixteen tests. NoReplace appears with a missing destination
// because an existing one would end the call with DESTINATION_EXISTS before any step could fail.
INSTANTIATE_TEST_SUITE_P(
    EntryPoints, FailedStep,
    ::testing::Combine(
        ::testing::Values(
            FailureCase{"Kvtr", EntryPoint::kvtr, 0, true, DestAfter::unconverted_copy},
            FailureCase{"KvtrNew", EntryPoint::kvtr, 0, false, DestAfter::unconverted_copy},
            FailureCase{"Convert", EntryPoint::convert, 0, true, DestAfter::unconverted_copy},
            FailureCase{"NoFlags", EntryPoint::with_options, 0, true, DestAfter::unconverted_copy},
            FailureCase{"KeepDestination", EntryPoint::with_options,
                        MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE, true, DestAfter::old_bytes},
            FailureCase{"KeepMissingDestination", EntryPoint::with_options,
                        MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE, false, DestAfter::missing},
            FailureCase{"NoReplace", EntryPoint::with_options, MIXER_SESSION_NO_REPLACE, false,
                        DestAfter::missing},
            FailureCase{"Guarded", EntryPoint::with_options, MIXER_SESSION_IN_PLACE_GUARDED, true,
                        DestAfter::source_unchanged}),
        ::testing::ValuesIn(kBreakages)),
    [](const ::testing::TestParamInfo<std::tuple<FailureCase, Breakage>>& info) {
        // Joins both halves, as in Kvtr_MissingTable, because either name alone would repeat
        // across the combinations.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// ---------------------------------------------------------------------------------------------
// A missing source, through every entry point: only KVTR_ConvertSession takes the old
// destination with it.

struct MissingSourceCase {
    const char* name;
    EntryPoint entry;
    std::uint32_t flags;
    // Whether the old destination must survive, byte for byte; when false, it must be gone.
    bool dest_stays;
};

class MissingSource : public ::testing::TestWithParam<MissingSourceCase> {};

TEST_P(MissingSource, LeavesTheDestinationAsTheEntryPointPromises) {
    const MissingSourceCase& c = GetParam();
    TempDir dir;
    // A path that is never created. The folder check at the end also proves that the call did not
    // leave an empty file there.
    const std::string source = dir.file("missing.session");
    const std::string dest = dir.file("dest.session");
    test_support::build_sample_session(dest, "2.0");
    const std::string old_dest = test_support::read_file(dest);
    if (c.entry == EntryPoint::kvtr) {
        // The failed copy surfaces as an exception here, while the other entry points turn it into
        // a status and name the call that failed.
        EXPECT_THROW(KVTR_ConvertSession(source.c_str(), dest.c_str(), 1, 2, 0),
                     boost::filesystem::filesystem_error);
    } else {
        mixer_session_report report = fresh_report();
        const mixer_session_status status = convert_through(c.entry, c.flags, source, dest, report);
        EXPECT_EQ(MIXER_SESSION_SOURCE_ERROR, status) << report.message;
        EXPECT_STREQ("copy_file", report.failed_call);
    }
    if (c.dest_stays) {
        EXPECT_TRUE(test_support::read_file(dest) == old_dest) << "the old destination changed";
    } else {
        EXPECT_FALSE(test_support::file_exists(dest));
    }
    // The parentheses pick the count constructor: 1 gives a list holding "dest.session", 0 gives
    // an empty list.
    EXPECT_EQ(std::vector<std::string>(c.dest_stays ? 1 : 0, "dest.session"),
              test_support::folder_entries(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, MissingSource,
    ::testing::Values(MissingSourceCase{"Kvtr", EntryPoint::kvtr, 0, false},
                      MissingSourceCase{"Convert", EntryPoint::convert, 0, true},
                      MissingSourceCase{"NoFlags", EntryPoint::with_options, 0, true},
                      MissingSourceCase{"KeepDestination", EntryPoint::with_options,
                                        MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE, true}),
    [](const ::testing::TestParamInfo<MissingSourceCase>& info) {
        return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------------------------
// Guarded in place, on a session nobody else uses.

enum class JournalState { rollback, wal, wal_with_commits };

// Also supplies the test names at the end of the file, so the words must stay distinct and free of
// spaces.
void PrintTo(JournalState in_state, std::ostream* out) {
    *out << (in_state == JournalState::rollback ? "rollback"
             : in_state == JournalState::wal    ? "wal"
                                                : "wal_with_commits");
}

// Puts the session in WAL mode; with in_leave_commits, one more commit stays in its WAL, as a
// host that ended without a checkpoint leaves it.
void make_wal(const std::string& in_path, bool in_leave_commits) {
    // SQLite records WAL mode in the database file, so it outlasts the connection that set it.
    test_support::exec_sql(in_path, "PRAGMA journal_mode = WAL;");
    if (!in_leave_commits) {
        return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(in_path.c_str(), &db));
    // The last connection to close normally checkpoints the WAL into the database and deletes it.
    // Turning that off leaves row 777 in the -wal file alone, so a conversion that reads just the
    // main file would lose it.
    ASSERT_EQ(SQLITE_OK, sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "INSERT INTO snapshot (id, number, name) VALUES "
                                      "(777, 7770, 'in the WAL only');",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
    // Checked after the close, the moment at which the WAL would otherwise have disappeared.
    ASSERT_GT(fs::file_size(in_path + "-wal"), 0u) << "the commit should stay in the WAL";
}

// Bytes 18 and 19 of an SQLite header are the write and read format versions, and 2 in both means
// WAL. Reading the raw file avoids opening a connection, which could create companion files. A
// file of 19 bytes or fewer gives false.
bool header_says_wal(const std::string& in_path) {
    const std::string bytes = test_support::read_file(in_path);
    return bytes.size() > 19 && bytes[18] == 2 && bytes[19] == 2;
}

class GuardedInPlace : public ::testing::TestWithParam<JournalState> {};

// Converts one copy of the session unguarded as a reference and the session itself guarded, then
// compares the two. The folder and the header are examined before the session is opened for its
// dump.
TEST_P(GuardedInPlace, ConvertsAnIdleSessionAndLeavesNoCompanionsOfItsOwn) {
    const JournalState state = GetParam();
    TempDir dir;
    const std::string session = dir.file("show.session");
    test_support::build_sample_session(session, "1.3");
    add_marker(session, "show");
    if (state != JournalState::rollback) {
        make_wal(session, state == JournalState::wal_with_commits);
    }
    // Lists the session itself as well as any companions, so the copy loop below needs no separate
    // step for the main file.
    const std::vector<std::string> companions_before = test_support::folder_entries(dir.path());

    // What an unguarded conversion of a copy gives.
    TempDir reference_dir;
    const std::string reference = reference_dir.file("show.session");
    // The WAL has to travel with its database: without it the reference would lack the commit that
    // exists there alone, and the comparison at the end would be against the wrong contents.
    for (const std::string& name : companions_before) {
        fs::copy_file(dir.file(name), reference_dir.file(name));
    }
    ASSERT_TRUE(KVTR_ConvertSession(reference.c_str(), reference.c_str(), 1, 2, 0));
    const test_support::DatabaseDump expected = test_support::dump_database(reference);

    const mixer_session_options options = options_with(MIXER_SESSION_IN_PLACE_GUARDED);
    mixer_session_report report = fresh_report();
    ASSERT_EQ(MIXER_SESSION_OK, mixer_session_convert_with_options(session.c_str(), session.c_str(),
                                                                   1, 2, 0, &options, &report))
        << report.message;

    // Looked at before any connection of the test's makes companions of its own.
    const std::vector<std::string> after = test_support::folder_entries(dir.path());
    for (const std::string& name : after) {
        // A leftover WAL is tolerated if it is empty. One with frames would hold pages of the old
        // contents beside the newly converted file.
        if (name == "show.session-wal") {
            EXPECT_EQ(0u, fs::file_size(dir.file(name))) << "the old WAL stayed beside the result";
        }
    }
    // With no commits waiting, the folder must hold the session and nothing more. Where a WAL was
    // already there before the call, companions may remain, so that case rules out scratch files
    // instead.
    if (state != JournalState::wal_with_commits) {
        EXPECT_EQ(std::vector<std::string>{"show.session"}, after);
    } else {
        EXPECT_TRUE(test_support::scratch_files(dir.path()).empty());
    }
    // Both sides are booleans: the header must say WAL exactly when the test had put the session
    // in WAL mode.
    EXPECT_EQ(state != JournalState::rollback, header_says_wal(session))
        << "the session keeps its journal mode";
    EXPECT_EQ(MIXER_SESSION_STEP_UPGRADE, report.step);
    EXPECT_EQ(2, report.major_after);
    // The call asks for 2.0 and the finished session is reported as 2.1.
    EXPECT_EQ(1, report.minor_after);
    EXPECT_TRUE(test_support::dump_database(session) == expected)
        << "the result differs from an unguarded conversion";
    // SQLite answers with a single row reading "ok" when it finds no damage, so the first column
    // of the first row is enough.
    EXPECT_EQ("ok", test_support::query(session, "PRAGMA integrity_check").at(0).at(0).bytes);
}

INSTANTIATE_TEST_SUITE_P(JournalStates, GuardedInPlace,
                         ::testing::Values(JournalState::rollback, JournalState::wal,
                                           JournalState::wal_with_commits),
                         [](const ::testing::TestParamInfo<JournalState>& info) {
                             // Reuses PrintTo, so a test's name and its printed parameter cannot
                             // drift apart.
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return name.str();
                         });

}  // namespace
