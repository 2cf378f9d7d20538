// Hostile and malformed sessions and paths: whatever the file or its name holds, the call ends in
// its typed way or converts correctly, never crashes, and never touches the source. Nothing from a
// file or a path reaches SQL text: names full of quotes and semicolons convert like any other.
#include "reliability/reliability_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/filesystem.hpp>

#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using reliability::Outcome;
using reliability::StepCase;
using Outcomes = std::set<Outcome>;

// A damaged file may be refused by a migration step (false) or by SQLite itself, depending on
// where the damage is met. A filesystem_error is in neither set, so it fails the test.
const Outcomes kTypedFailure = {Outcome::returned_false, Outcome::sqlite_error};
const Outcomes kTypedFailureOrIntact = {Outcome::returned_false, Outcome::sqlite_error,
                                        Outcome::returned_true};

// Builds the same text for the same size on each call, so a check can rebuild what was stored
// instead of keeping it. The piece is 32 bytes, so a megabyte is exactly 32768 copies; a size such
// as 30 would end between the two bytes of the last \xc3\xa9.
std::string text_of_size(std::size_t in_size) {
    // Quotes, semicolons, a NUL-free mix of SQL-looking text and bytes above ASCII.
    const std::string piece = "x'); DROP TABLE info; -- \"q\" \xc3\xa9;";
    std::string text;
    while (text.size() < in_size) {
        text += piece;
    }
    // The loop stops at the first multiple of the piece that reaches the size, so up to 31 bytes
    // too many are cut here.
    text.resize(in_size);
    return text;
}

// A 1.3 session with enough rows to span many pages, so that truncations cut into tables.
void build_bulky_session(const std::string& in_path) {
    reliability::build_session(in_path, reliability::kUpgrade, false);
    // Adds ids 100 to 1100, which is 1001 rows. Each note is 120 hex digits made from 60 random
    // bytes, so the notes alone take about 120 KB.
    test_support::exec_sql(in_path,
                           "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 1100) "
                           "INSERT INTO snapshot (id, number, name, note) "
                           "SELECT i, i * 10, 'Snapshot ' || i, hex(randomblob(60)) FROM n;");
}

void truncate_to(const std::string& in_path, std::size_t in_size) {
    // Rewrites the file with its own first bytes. A size beyond the end leaves the content as it
    // was, because the length is capped at what was read.
    const std::string bytes = test_support::read_file(in_path);
    test_support::write_file(in_path, bytes.substr(0, std::min(in_size, bytes.size())));
}

// One hostile source: how it is made, which outcomes are acceptable when it is converted into a
// fresh copy and in place, and what a successful conversion must show.
struct HostileCase {
    // Becomes part of the test's name, so it must be unique in the list and hold letters and
    // digits only.
    std::string name;
    // Creates the source at the given path. It runs inside the test, once for the copy run and
    // once for the in-place run, so each starts from a fresh file.
    std::function<void(const std::string&)> make;
    StepCase step;
    Outcomes copy_outcomes;
    Outcomes in_place_outcomes;
    // Called only after returned_true. The first path is a copy taken before the conversion, since
    // an in-place run has overwritten the source by then.
    std::function<void(const std::string& source_before, const std::string& dest)> check_success;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the type's namespace.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const HostileCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

// The value of one cell of the destination, with its storage class.
test_support::Value cell(const std::string& in_path, const std::string& in_sql) {
    // Takes the first column of the first row; further rows are ignored. A missing row is recorded
    // as a failure and yields a null value, so the caller's comparison still runs and the test
    // goes on to its other checks.
    const test_support::Rows rows = test_support::query(in_path, in_sql);
    if (rows.empty() || rows[0].empty()) {
        ADD_FAILURE() << "no row: " << in_sql;
        return test_support::null_value();
    }
    return rows[0][0];
}

// Must equal the 1048576 written out in the randomblob() call below, since the check compares the
// blob's size with this constant.
const std::size_t kMegabyte = 1024 * 1024;

// Each entry gives, in order, the name, the maker, the migration step, the outcomes allowed for a
// copy, those allowed in place, and the check after success. The makers are only stored here; no
// file is written until a test runs.
std::vector<HostileCase> hostile_cases() {
    std::vector<HostileCase> cases;
    // For cases with no particular content to look at. A successful conversion is still reopened
    // and checked by the test body.
    const auto nothing_more = [](const std::string&, const std::string&) {};
    cases.push_back({"NotADatabase",
                     [](const std::string& path) {
                         test_support::write_file(path, "plain text, not a session\n");
                     },
                     reliability::kUpgrade,
                     {Outcome::sqlite_error},
                     {Outcome::sqlite_error},
                     nothing_more});
    cases.push_back({"ZeroBytes",
                     [](const std::string& path) { test_support::write_file(path, ""); },
                     reliability::kUpgrade,
                     {Outcome::sqlite_error},
                     {Outcome::sqlite_error},
                     nothing_more});
    cases.push_back({"DatabaseHeaderThenGarbage",
                     [](const std::string& path) {
                         // The 15 characters and the NUL form SQLite's 16-byte file signature, and
                         // 4080 more bytes fill one 4096-byte page. The NUL is appended separately
                         // because building the string from a literal stops at the first NUL. The
                         // signature passes, but the header fields after it are nonsense: the page
                         // size reads as 0x5a5a, which is no power of two.
                         std::string bytes = "SQLite format 3";
                         bytes.push_back('\0');
                         bytes += std::string(4080, '\x5a');
                         test_support::write_file(path, bytes);
                     },
                     reliability::kUpgrade,
                     {Outcome::sqlite_error},
                     {Outcome::sqlite_error},
                     nothing_more});
    // With 4096-byte pages the cuts fall inside the signature (1), inside the 100-byte header
    // (50), right after the header (100), after the first page (4096), seven bytes into the fourth
    // page (12295) and after forty pages (163840).
    for (const std::size_t cut :
         {std::size_t{1}, std::size_t{50}, std::size_t{100}, std::size_t{4096},
          std::size_t{3 * 4096 + 7}, std::size_t{40 * 4096}}) {
        // The cut is captured by value because the maker runs long after this loop has ended. The
        // size in the name keeps the six cases apart, as in TruncatedTo12295Bytes.
        cases.push_back({"TruncatedTo" + std::to_string(cut) + "Bytes",
                         [cut](const std::string& path) {
                             build_bulky_session(path);
                             truncate_to(path, cut);
                         },
                         reliability::kUpgrade, kTypedFailure, kTypedFailure, nothing_more});
    }
    cases.push_back({"TruncatedByOnePage",
                     [](const std::string& path) {
                         build_bulky_session(path);
                         // The size is read back after the build, as it is not known beforehand.
                         // With 4096-byte pages the file then ends on a page boundary, one page
                         // short of the count in its header.
                         truncate_to(path, test_support::read_file(path).size() - 4096);
                     },
                     reliability::kUpgrade, kTypedFailure, kTypedFailure, nothing_more});
    cases.push_back({"TruncatedByOneByte",
                     [](const std::string& path) {
                         build_bulky_session(path);
                         truncate_to(path, test_support::read_file(path).size() - 1);
                     },
                     // SQLite reads a short last page as padded with zeros: a file that reads
                     // as intact may convert, and the result must then be intact too.
                     reliability::kUpgrade, kTypedFailureOrIntact, kTypedFailureOrIntact,
                     nothing_more});
    cases.push_back({"VersionStoredAsText",
                     [](const std::string& path) {
                         reliability::build_session(path, reliability::kUpgrade, false);
                         // Column affinity does not stop either value: text that is no number
                         // stays text even in an integer column, and a blob is never converted.
                         test_support::exec_sql(path,
                                                "UPDATE info SET schema_version_major = 'one', "
                                                "schema_version_minor = x'0003';");
                     },
                     // Text that is no number reads as 0: the default migration runs.
                     reliability::kUpgrade,
                     {Outcome::returned_true},
                     {Outcome::returned_true},
                     [](const std::string&, const std::string& dest) {
                         // The odd version must come through as the text it was, not as the 0 it
                         // is read as. The two routing_type rows then show that the migration did
                         // its work.
                         EXPECT_EQ(test_support::text_value("one"),
                                   cell(dest, "SELECT schema_version_major FROM info"));
                         EXPECT_EQ(
                             2, test_support::query_int(dest, "SELECT count(*) FROM routing_type"));
                     }});
    cases.push_back({"SnapshotIdIsText",
                     [](const std::string& path) {
                         reliability::build_session(path, reliability::kUpgrade, false);
                         // A table of the host's own making, looser than the session schema.
                         test_support::exec_sql(
                             path,
                             "DROP INDEX idx_snapshot; ALTER TABLE snapshot RENAME TO s_old;"
                             "CREATE TABLE snapshot (id, number, name, note, info, scope_id);"
                             "INSERT INTO snapshot SELECT * FROM s_old; DROP TABLE s_old;"
                             "INSERT INTO snapshot (id, number) VALUES ('not a number', 99);");
                     },
                     reliability::kUpgrade,
                     {Outcome::returned_false},
                     {Outcome::returned_false},
                     nothing_more});
    cases.push_back({"PlugSlotIsBlob",
                     [](const std::string& path) {
                         reliability::build_session(path, reliability::kUpgrade, false);
                         // Integer affinity leaves blobs alone, so the two bytes are stored as
                         // given and the conversion has to carry them over unchanged.
                         test_support::exec_sql(path,
                                                "UPDATE plug SET slot = x'00ff' WHERE id = 1;");
                     },
                     reliability::kUpgrade,
                     {Outcome::returned_true},
                     {Outcome::returned_true},
                     [](const std::string&, const std::string& dest) {
                         // The length 2 is needed because the first byte is NUL; without it the
                         // expected string would be empty.
                         EXPECT_EQ((test_support::Value{"blob", std::string("\0\xff", 2)}),
                                   cell(dest, "SELECT slot FROM plug WHERE id = 1"));
                     }});
    cases.push_back({"NullInANotNullCopy",
                     [](const std::string& path) {
                         reliability::build_session(path, reliability::kUpgrade, false);
                         // The rebuilt table keeps the column types but declares no NOT NULL,
                         // which lets the UPDATE leave plug 5 without a plugin_name. The
                         // conversion must then give up with false and leave the destination as it
                         // was.
                         test_support::exec_sql(
                             path,
                             "DROP INDEX idx_plug; ALTER TABLE plug RENAME TO p_old;"
                             "CREATE TABLE plug (id integer, chainer_id integer, slot integer, "
                             "plugin_name text, plugin_id integer, disabled boolean, side_chain "
                             "boolean, recall_safe boolean, hot_plugin integer, vendor_name text);"
                             "INSERT INTO plug SELECT * FROM p_old; DROP TABLE p_old;"
                             "UPDATE plug SET plugin_name = NULL WHERE id = 5;");
                     },
                     reliability::kUpgrade,
                     {Outcome::returned_false},
                     {Outcome::returned_false},
                     nothing_more});
    cases.push_back({"MissingSnapshotTable",
                     [](const std::string& path) {
                         reliability::build_session(path, reliability::kDowngrade, false);
                         // The file is still a sound database that merely lacks a table the
                         // downgrade needs, so the expected ending is false and not sqlite_error.
                         test_support::exec_sql(path, "DROP TABLE snapshot;");
                     },
                     reliability::kDowngrade,
                     {Outcome::returned_false},
                     {Outcome::returned_false},
                     nothing_more});
    cases.push_back(
        {"MegabyteTextsAndBlobs",
         [](const std::string& path) {
             reliability::build_session(path, reliability::kUpgrade, false);
             // Uses its own connection because the text must be bound as a parameter: pasted into
             // a statement, its first quote would end the literal.
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             sqlite3_stmt* note = nullptr;
             sqlite3_prepare_v2(db, "UPDATE snapshot SET note = ?1 WHERE id = 2", -1, &note,
                                nullptr);
             const std::string text = text_of_size(kMegabyte);
             sqlite3_bind_text(note, 1, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
             // An UPDATE that matches no row also ends in SQLITE_DONE, so this shows only that the
             // statement ran. Whether row 2 holds the text is seen when the destination is read.
             EXPECT_EQ(SQLITE_DONE, sqlite3_step(note));
             // Must come before the close: sqlite3_close refuses with SQLITE_BUSY while a
             // statement is open, and the connection would linger.
             sqlite3_finalize(note);
             EXPECT_EQ(SQLITE_OK, sqlite3_exec(db,
                                               "UPDATE plug SET vendor_name = randomblob(1048576) "
                                               "WHERE id = 3;",
                                               nullptr, nullptr, nullptr));
             sqlite3_close(db);
         },
         reliability::kUpgrade,
         {Outcome::returned_true},
         {Outcome::returned_true},
         [](const std::string& source_before, const std::string& dest) {
             // The text can be generated again, but the blob is random, so below it is compared
             // with the copy of the source made before the conversion.
             EXPECT_EQ(test_support::text_value(text_of_size(kMegabyte)),
                       cell(dest, "SELECT note FROM snapshot WHERE id = 2"));
             const test_support::Value blob =
                 cell(dest, "SELECT vendor_name FROM plug WHERE id = 3");
             EXPECT_EQ("blob", blob.storage_class);
             EXPECT_EQ(kMegabyte, blob.bytes.size());
             EXPECT_TRUE(blob == cell(source_before, "SELECT vendor_name FROM plug WHERE id = 3"));
         }});
    cases.push_back({"PageSize512",
                     [](const std::string& path) {
                         reliability::build_session(path, reliability::kDowngrade, false);
                         // A new page size takes effect on an existing database only when VACUUM
                         // rebuilds the file, and not in WAL mode.
                         test_support::exec_sql(path, "PRAGMA page_size = 512; VACUUM;");
                         // SQLite reports no error when it ignores a page size, so the value is
                         // read back; otherwise the case could quietly test the default size.
                         EXPECT_EQ(512, test_support::query_int(path, "PRAGMA page_size"));
                     },
                     reliability::kDowngrade,
                     {Outcome::returned_true},
                     {Outcome::returned_true},
                     nothing_more});
    cases.push_back({"WalModeWithUncheckpointedRows",
                     [](const std::string& path) {
                         reliability::build_session(path, reliability::kDowngrade, true);
                         sqlite3* db = nullptr;
                         sqlite3_open(path.c_str(), &db);
                         // Normally the last connection to close copies the WAL into the database
                         // and deletes it. This setting prevents that, and wal_autocheckpoint = 0
                         // prevents a checkpoint at commit, so row 60 stays in the -wal file.
                         sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
                         sqlite3_exec(db,
                                      "PRAGMA wal_autocheckpoint = 0;"
                                      "INSERT INTO snapshot (id, number, name) VALUES "
                                      "(60, 600, 'In the WAL only');",
                                      nullptr, nullptr, nullptr);
                         sqlite3_close(db);
                     },
                     reliability::kDowngrade,
                     {Outcome::returned_true},
                     {Outcome::returned_true},
                     [](const std::string&, const std::string& dest) {
                         // Finding this row shows that the conversion read the source together
                         // with its WAL; copying the database file alone would lose it.
                         EXPECT_EQ(test_support::text_value("In the WAL only"),
                                   cell(dest, "SELECT name FROM snapshot WHERE id = 60"));
                     }});
    return cases;
}

// Every file in a folder, with its bytes.
std::map<std::string, std::string> folder_content(const std::string& in_dir) {
    // Looks at one level only. Keying by name lets two listings be compared with ==, which notices
    // added, missing and changed files alike.
    std::map<std::string, std::string> content;
    for (fs::directory_iterator it(in_dir), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        content[name] = fs::is_regular_file(it->path())
                            ? test_support::read_file(it->path().string())
                            : std::string("<not a file>");
    }
    return content;
}

// The flag chooses the mode: true converts the source onto itself, false into a separate
// dest.session.
class HostileSource : public ::testing::TestWithParam<std::tuple<HostileCase, bool>> {};

// Records the folder and a copy of the source, converts, then checks the outcome, the diagnostics,
// the source and finally the destination.
TEST_P(HostileSource, EndsInItsTypedWayAndNeverTouchesTheSource) {
    const HostileCase& c = std::get<0>(GetParam());
    const bool in_place = std::get<1>(GetParam());
    test_support::TempDir dir;
    const std::string source = dir.file("source.session");
    const std::string dest = in_place ? source : dir.file("dest.session");
    const std::string before = dir.file("before.session");
    c.make(source);
    // Taken before the reference copy is made, so it lists just what the maker created.
    const std::map<std::string, std::string> source_files = folder_content(dir.path());
    reliability::copy_file(source, before);
    // SQLite finds a WAL or journal by the database's name, so they are copied under the new name
    // too. Without the -wal, before.session would lack the rows that were never checkpointed.
    for (const char* suffix : {"-wal", "-journal"}) {
        if (test_support::file_exists(source + suffix)) {
            reliability::copy_file(source + suffix, before + suffix);
        }
    }

    // Starts after the maker has run, so nothing printed while building the source is counted as a
    // diagnostic of the conversion.
    test_support::StderrCapture capture;
    const Outcome outcome = reliability::convert(source, dest, c.step);
    const std::string diagnostics = capture.text();
    const Outcomes& allowed = in_place ? c.in_place_outcomes : c.copy_outcomes;
    EXPECT_TRUE(allowed.count(outcome) == 1) << reliability::outcome_name(outcome) << "\n"
                                             << diagnostics;
    // A false return must come with exactly one diagnostic line; success and the other outcomes
    // must print none.
    EXPECT_EQ(outcome == Outcome::returned_false ? 1 : 0,
              test_support::count_diagnostics(diagnostics))
        << diagnostics;

    if (!in_place) {
        // Looking up a file that has vanished yields an empty string, which differs from its
        // recorded bytes. New files, such as the destination, are not looked at here.
        std::map<std::string, std::string> after = folder_content(dir.path());
        for (const auto& entry : source_files) {
            // The WAL index is where connections meet: every reader, the copy's included,
            // writes its read marks there. The database, its journal and its WAL stay.
            if (entry.first == "source.session-shm") {
                continue;
            }
            EXPECT_TRUE(after[entry.first] == entry.second) << entry.first << " changed";
        }
    }
    // After a failure, a copy run may have no destination at all, and that is accepted; if one
    // exists, its database file must equal the source's earlier bytes.
    if (outcome == Outcome::returned_true) {
        EXPECT_EQ("ok", reliability::reopen_and_check(dest));
        c.check_success(before, dest);
    } else if (test_support::file_exists(dest)) {
        // A failed conversion leaves the copy (or the file in place) as it was.
        EXPECT_TRUE(test_support::read_file(dest) == test_support::read_file(before))
            << "the destination was left changed";
    }
}

// Combine pairs each case with both values of the flag, giving names such as ZeroBytes_Copy and
// ZeroBytes_InPlace.
INSTANTIATE_TEST_SUITE_P(Files, HostileSource,
                         ::testing::Combine(::testing::ValuesIn(hostile_cases()),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<HostileCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_InPlace" : "_Copy");
                         });

// Shares its suite name with the parameterized tests without a clash, because those run as
// Files/HostileSource.
TEST(HostileSource, DirectoryAsTheSource) {
    test_support::TempDir dir;
    const std::string source = dir.file("source.session");
    fs::create_directory(source);
    // With two different paths the failure must be a file system one and leave no destination
    // behind. With the same path on both sides, the expected error is SQLite's, which cannot open
    // a directory as a database.
    EXPECT_EQ(Outcome::filesystem_error,
              reliability::convert(source, dir.file("dest.session"), reliability::kUpgrade));
    EXPECT_FALSE(test_support::file_exists(dir.file("dest.session")));
    EXPECT_EQ(Outcome::sqlite_error, reliability::convert(source, source, reliability::kUpgrade));
    EXPECT_TRUE(fs::is_directory(source));
    // Also shows that no journal or other companion was created inside the directory.
    EXPECT_TRUE(fs::is_empty(source));
}

// A destination named like one of the source's companions, or a source named like one of the
// destination's: removing "whatever stands at the destination" with its companions must not
// remove the source or the journal or WAL that holds part of its content.
struct CompanionNameCase {
    const char* name;
    // Both are bare file names that the test joins to its own temporary folder.
    const char* source;
    const char* dest;
};

void PrintTo(const CompanionNameCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

class CompanionNames : public ::testing::TestWithParam<CompanionNameCase> {};

// Converts between two names where one is the other plus a companion suffix, and expects a refusal
// that leaves the folder exactly as it was.
TEST_P(CompanionNames, NeitherTheSourceNorItsCompanionsAreRemoved) {
    const CompanionNameCase& c = GetParam();
    test_support::TempDir dir;
    const std::string source = dir.file(c.source);
    const std::string dest = dir.file(c.dest);
    // A WAL source with committed rows that live only in its -wal.
    reliability::build_session(source, reliability::kDowngrade, true);
    test_support::commit_to_wal_only(
        source, "INSERT INTO snapshot (id, number, name) VALUES (70, 700, 'Only in the WAL');");
    const std::map<std::string, std::string> before = folder_content(dir.path());
    // Stops the test here if the row did not stay in the WAL, since the rest would prove nothing.
    // The name is built from the source's: a source called d.session-wal has its own WAL in
    // d.session-wal-wal.
    ASSERT_EQ(1u, before.count(std::string(c.source) + "-wal"));

    const Outcome outcome = reliability::convert(source, dest, reliability::kDowngrade);
    EXPECT_EQ(Outcome::filesystem_error, outcome) << reliability::outcome_name(outcome);
    // Unlike the test above, this comparison includes the -shm file, so the refusal must come
    // before a connection to the source changes anything.
    EXPECT_TRUE(folder_content(dir.path()) == before) << "files were removed or changed";
    // Read last on purpose: this query opens the source, which may itself change the -wal and -shm
    // files just compared.
    EXPECT_EQ(test_support::text_value("Only in the WAL"),
              cell(source, "SELECT name FROM snapshot WHERE id = 70"));
}

// In the last two cases nothing stands at d.session beforehand, so the conflict has to be
// recognized from the names and not from an existing destination.
INSTANTIATE_TEST_SUITE_P(
    Names, CompanionNames,
    ::testing::Values(
        CompanionNameCase{"DestinationIsTheSourcesWal", "s.session", "s.session-wal"},
        CompanionNameCase{"DestinationIsTheSourcesShm", "s.session", "s.session-shm"},
        CompanionNameCase{"DestinationIsTheSourcesJournal", "s.session", "s.session-journal"},
        CompanionNameCase{"SourceIsTheDestinationsJournal", "d.session-journal", "d.session"},
        CompanionNameCase{"SourceIsTheDestinationsWal", "d.session-wal", "d.session"}),
    [](const ::testing::TestParamInfo<CompanionNameCase>& info) {
        return std::string(info.param.name);
    });

// Names for the source and the destination that a careless layer would mangle: SQL quoting and
// separators, bytes above ASCII (valid UTF-8 or not), and texts that SQLite reads as a URI when
// they start its name.
struct PathCase {
    const char* name;
    std::string source;
    std::string dest;
};

void PrintTo(const PathCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

// Some literals are split because a hex escape swallows the hex digits after it: \xa9 followed by
// e, or \xbc followed by b, would be read as one longer escape. Decoding the percent signs would
// turn %41%00 into an A and a NUL, and dest%2fx into a path in a folder dest. Read as a URI,
// file:source.session would name the source itself as the destination.
const PathCase kPathCases[] = {
    {"Spaces", "my source.session", "the converted session.session"},
    {"SingleQuotes", "it's.session", "'; DROP TABLE info; --'.session"},
    {"DoubleQuotes", "say \"hi\".session", "\"dest\".session"},
    {"Semicolons", "a;b;c.session", ";;.session"},
    {"Utf8",
     "n\xc3\xa9"
     "e-\xe6\x97\xa5\xe6\x9c\xac.session",
     "\xc3\xbc"
     "ber.session"},
    {"InvalidUtf8", "\xff\xfe.session", "\xc3(\x80.session"},
    {"QueryAndFragment", "src?mode=memory#x.session", "dst?vfs=unix-none&mode=ro.session"},
    {"PercentEscapes", "%41%00.session", "dest%2fx.session"},
    {"UriLikeDestination", "source.session", "file:dest.session"},
    {"UriNamingTheSource", "source.session", "file:source.session"},
    {"UriLikeSource", "file:source.session", "dest.session"},
};

class HostilePath : public ::testing::TestWithParam<std::tuple<PathCase, bool>> {};

// Converts under the awkward names, then checks that the folder holds exactly the files named and
// that the destination is in the converted state.
TEST_P(HostilePath, ConvertsTheFileItNamesAndNoOther) {
    const PathCase& c = std::get<0>(GetParam());
    const bool in_place = std::get<1>(GetParam());
    test_support::TempDir dir;
    const std::string reference = dir.file("reference.session");
    reliability::build_session(reference, reliability::kUpgrade, false);
    // Worked out from a session with a plain name, so the expected result does not depend on the
    // names under test.
    const reliability::States states =
        reliability::reference_states(reference, reliability::kUpgrade, dir.path());
    // Has to go before the conversion, because the folder listing below accepts only the source
    // and the destination.
    fs::remove(reference);

    // These joined paths serve for building and inspecting the files. The folder comes first in
    // them, so a name like file:dest.session is not at the start and is not taken for a URI.
    const std::string source = dir.file(c.source);
    const std::string dest = in_place ? source : dir.file(c.dest);
    reliability::build_session(source, reliability::kUpgrade, false);
    const std::string source_bytes = test_support::read_file(source);

    // Relative names, as a host passes them from its working folder: "file:" only means a URI
    // at the start of a name.
    const std::string source_name = c.source;
    const std::string dest_name = in_place ? c.source : c.dest;
    // Runs in a child process because chdir affects the whole process, and later tests would
    // inherit the new working folder.
    const int outcome = test_support::run_in_child(
        [&] {
            if (::chdir(dir.path().c_str()) != 0) {
                // Returned in place of an outcome, so that no conversion is attempted from the
                // wrong folder.
                return 100;
            }
            return static_cast<int>(
                reliability::convert(source_name, dest_name, reliability::kUpgrade));
        },
        false);
    EXPECT_EQ(static_cast<int>(Outcome::returned_true), outcome);

    std::set<std::string> expected_names = {c.source};
    // In place this inserts the same name again, and the set then expects a single file.
    expected_names.insert(in_place ? c.source : c.dest);
    std::set<std::string> names;
    for (const auto& entry : folder_content(dir.path())) {
        names.insert(entry.first);
    }
    // A name that was decoded, cut short or read as a URI shows up here as a wrong or missing
    // entry, and so does a leftover journal or WAL.
    EXPECT_EQ(expected_names, names) << "files appeared or went under other names";
    if (!in_place) {
        EXPECT_TRUE(test_support::read_file(source) == source_bytes) << "the source changed";
    }
    // A missing destination has already failed the name comparison, so its state is examined only
    // when there is a file to open.
    if (test_support::file_exists(dest)) {
        EXPECT_EQ(reliability::State::converted, reliability::state_of(dest, states));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, HostilePath,
                         ::testing::Combine(::testing::ValuesIn(kPathCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<PathCase, bool>>& info) {
                             // Uses the case's label and not its file names, since test names may
                             // not contain quotes, spaces or bytes above ASCII.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_InPlace" : "_Copy");
                         });

}  // namespace
