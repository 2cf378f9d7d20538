// mixer_session_inspect through the shared library: what it tells of each layout and version, the
// step and the already-migrated answer for a target, its failures, and that it changes nothing
// and creates nothing beside the file.
#include <mixer_session/convert_session.h>

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/filesystem.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using test_support::TempDir;

// Every byte is set to 0x5A before the call, so a field the library leaves unwritten shows up as
// garbage and not as a plausible zero: a four-byte field would read 1515870810. The size goes in
// after the fill, because the fill overwrites it and the library refuses a struct whose size is
// too small.
mixer_session_info fresh_info() {
    mixer_session_info info;
    std::memset(&info, 0x5A, sizeof info);
    info.size = sizeof info;
    return info;
}

// Refills out_info on each call, so nothing left from an earlier call can pass for a result of
// this one. The default target of -1, -1 means that no conversion is asked about.
mixer_session_status inspect(const std::string& in_path, mixer_session_info& out_info,
                             int in_major = -1, int in_minor = -1) {
    out_info = fresh_info();
    return mixer_session_inspect(in_path.c_str(), in_major, in_minor, &out_info);
}

// A session the default migration ran on, as a conversion to 3.0 leaves it.
void build_default_migrated(const std::string& in_path) {
    // The session is converted in place, source and destination being the same path. The assertion
    // leaves just this function when it fails, which is why it returns void.
    test_support::build_sample_session(in_path, "1.3");
    mixer_session_report report;
    report.size = sizeof report;
    ASSERT_EQ(MIXER_SESSION_OK,
              mixer_session_convert(in_path.c_str(), in_path.c_str(), 0, 3, 0, &report))
        << report.message;
}

// One row of the table below. build writes the session at the path it is given, the target pair is
// passed on to inspect(), and the remaining fields are the expected answer.
struct LayoutCase {
    const char* what;
    std::function<void(const std::string&)> build;
    int target_major, target_minor;
    mixer_session_layout layout;
    // 64 bits wide because one case stores a major version of 5000000000, which a 32-bit integer
    // can't hold.
    std::int64_t major, minor;
    mixer_session_step step;
    bool already_migrated;
};

// Each case builds its session in a folder of its own, records the file's bytes and the folder's
// entries, inspects, and compares both the answer and what is on disk.
TEST(InspectTest, TellsTheLayoutVersionStepAndWhetherItIsAlreadyMigrated) {
    const auto sample = [](const char* in_version) {
        return [in_version](const std::string& in_path) {
            test_support::build_sample_session(in_path, in_version);
        };
    };
    // An in-place upgrade asked for 2.0 leaves the version as 2.1, which is what the two cases
    // using it expect. That differs from a sample built as 2.0, so asking for 2.0 or for 1.3 gives
    // the default step and not an upgrade or a downgrade.
    const auto upgraded = [](const std::string& in_path) {
        test_support::build_sample_session(in_path, "1.3");
        ASSERT_TRUE(KVTR_ConvertSession(in_path.c_str(), in_path.c_str(), 0, 2, 0));
    };
    // Layout and step are told from different things. The layout follows the tables found, while
    // the step follows the stored version and the target: 1.3 to 2.0 is an upgrade, 2.0 to 1.3 a
    // downgrade, and the other pairs with a target here give the default step.
    const std::vector<LayoutCase> cases = {
        {"1.3, no target", sample("1.3"), -1, -1, MIXER_SESSION_LAYOUT_1_3, 1, 3,
         MIXER_SESSION_STEP_NONE, false},
        {"1.3 to 2.0", sample("1.3"), 2, 0, MIXER_SESSION_LAYOUT_1_3, 1, 3,
         MIXER_SESSION_STEP_UPGRADE, false},
        {"2.0 to 1.3", sample("2.0"), 1, 3, MIXER_SESSION_LAYOUT_2_0, 2, 0,
         MIXER_SESSION_STEP_DOWNGRADE, false},
        {"upgraded, asked for 2.0 again", upgraded, 2, 0, MIXER_SESSION_LAYOUT_2_0, 2, 1,
         MIXER_SESSION_STEP_DEFAULT, true},
        {"upgraded, asked for 1.3", upgraded, 1, 3, MIXER_SESSION_LAYOUT_2_0, 2, 1,
         MIXER_SESSION_STEP_DEFAULT, false},
        {"default-migrated, asked for it again", build_default_migrated, 3, 0,
         MIXER_SESSION_LAYOUT_DEFAULT_MIGRATED, 1, 3, MIXER_SESSION_STEP_DEFAULT, true},
        {"1.3 asked for the default migration", sample("1.3"), 3, 0, MIXER_SESSION_LAYOUT_1_3, 1, 3,
         MIXER_SESSION_STEP_DEFAULT, false},
        {"a version beyond 32 bits",
         [](const std::string& in_path) {
             // The tables stay those of a 1.3 session and just the stored number changes, so the
             // layout is still expected to be 1.3 while the step becomes the default one. Cut to
             // 32 bits, 5000000000 would read 705032704, which the comparison of major catches.
             test_support::build_sample_session(in_path, "1.3");
             test_support::exec_sql(in_path, "UPDATE info SET schema_version_major = 5000000000");
         },
         2, 0, MIXER_SESSION_LAYOUT_1_3, 5000000000, 3, MIXER_SESSION_STEP_DEFAULT, false},
        {"tables of no known layout",
         [](const std::string& in_path) {
             // The row says 1.3 but the other tables don't match, so the layout is unknown while
             // the step is still an upgrade, as for a real 1.3 session.
             test_support::exec_sql(in_path,
                                    "CREATE TABLE info (schema_version_major, "
                                    "schema_version_minor, application_type); INSERT INTO info "
                                    "VALUES (1, 3, 1); CREATE TABLE other (x);");
         },
         2, 0, MIXER_SESSION_LAYOUT_UNKNOWN, 1, 3, MIXER_SESSION_STEP_UPGRADE, false},
        {"an info table without rows",
         [](const std::string& in_path) {
             // The info table exists, so inspecting succeeds, but there is no row to read a
             // version from. Both numbers are then -1, which matches neither 1.3 nor 2.0 and leads
             // to the default step.
             test_support::exec_sql(in_path,
                                    "CREATE TABLE info (schema_version_major, "
                                    "schema_version_minor, application_type);");
         },
         2, 0, MIXER_SESSION_LAYOUT_UNKNOWN, -1, -1, MIXER_SESSION_STEP_DEFAULT, false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("show.session");
        c.build(path);
        // Taken after the build and before the inspection, so that what the build itself left in
        // the folder counts as the starting state.
        const std::string before = test_support::read_file(path);
        const std::vector<std::string> entries = test_support::folder_entries(dir.path());

        mixer_session_info info;
        ASSERT_EQ(MIXER_SESSION_OK, inspect(path, info, c.target_major, c.target_minor))
            << info.message;

        EXPECT_EQ(c.layout, info.layout);
        EXPECT_EQ(c.major, info.major);
        EXPECT_EQ(c.minor, info.minor);
        EXPECT_EQ(c.step, info.step);
        // The struct carries the flag as an integer, so the expected bool is turned into exactly 1
        // or 0 and another non-zero value would fail.
        EXPECT_EQ(c.already_migrated ? 1 : 0, info.already_migrated);
        // The reason must be filled in when the session is already migrated and be an empty string
        // otherwise, so a caller can test either one.
        EXPECT_EQ(c.already_migrated, info.already_migrated_reason[0] != '\0')
            << info.already_migrated_reason;
        EXPECT_EQ(0, info.sqlite_code);
        // A message is expected on success too, not just on failure.
        EXPECT_NE('\0', info.message[0]);
        // Compared inside EXPECT_TRUE so that a failure prints the short text and not the bytes of
        // two whole database files.
        EXPECT_TRUE(test_support::read_file(path) == before) << "the file changed";
        EXPECT_EQ(entries, test_support::folder_entries(dir.path())) << "an entry came or went";
    }
}

TEST(InspectTest, ReadsTheApplicationTypeAsStored) {
    TempDir dir;
    const std::string path = dir.file("show.session");
    test_support::build_sample_session(path, "1.3");
    // The test stores the 7 itself, so the expected value doesn't depend on what the sample
    // builder writes.
    test_support::exec_sql(path, "UPDATE info SET application_type = 7");
    mixer_session_info info;
    ASSERT_EQ(MIXER_SESSION_OK, inspect(path, info)) << info.message;
    EXPECT_EQ(7, info.application_type);
}

// make prepares whatever the case needs in the folder and returns the path to inspect, which need
// not exist.
struct FailureCase {
    const char* what;
    std::function<std::string(TempDir&)> make;
    mixer_session_status status;
};

TEST(InspectTest, FailsAsAConversionWouldAndChangesNothing) {
    const std::vector<FailureCase> cases = {
        {"a missing file", [](TempDir& in_dir) { return in_dir.file("missing.session"); },
         MIXER_SESSION_SOURCE_ERROR},
        {"a folder",
         [](TempDir& in_dir) {
             boost::filesystem::create_directory(in_dir.file("folder.session"));
             return in_dir.file("folder.session");
         },
         MIXER_SESSION_SOURCE_ERROR},
        {"not a database",
         [](TempDir& in_dir) {
             // An SQLite database starts with a fixed header string, which a run of x lacks. The
             // file can be opened and read, so the answer is that it isn't a session and not that
             // the source can't be read.
             test_support::write_file(in_dir.file("text.session"), std::string(4096, 'x'));
             return in_dir.file("text.session");
         },
         MIXER_SESSION_NOT_A_SESSION},
        {"a database without info",
         [](TempDir& in_dir) {
             // A valid database is still not a session for inspect() when it has no info table.
             // mixer_session_list_objects accepts such a file, as a later test shows.
             test_support::exec_sql(in_dir.file("plain.db"), "CREATE TABLE t (x)");
             return in_dir.file("plain.db");
         },
         MIXER_SESSION_NOT_A_SESSION},
        {"an empty path", [](TempDir&) { return std::string(); }, MIXER_SESSION_INVALID_ARGUMENT},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = c.make(dir);
        // For the missing file this list is empty, so the comparison at the end also shows that
        // the inspection didn't create the database, as a plain SQLite open would.
        const std::vector<std::string> entries = test_support::folder_entries(dir.path());
        mixer_session_info info;
        EXPECT_EQ(c.status, inspect(path, info, 2, 0)) << info.message;
        EXPECT_NE('\0', info.message[0]);
        // The struct was filled with 0x5A, so a -1 here has been written by the library: the
        // results are set on failure as well.
        EXPECT_EQ(-1, info.major);
        EXPECT_EQ(MIXER_SESSION_STEP_NONE, info.step);
        EXPECT_EQ(entries, test_support::folder_entries(dir.path()));
    }
    // These two call the library directly, because the helper takes a std::string and passes a
    // struct in every call, so it can give neither null.
    mixer_session_info info = fresh_info();
    EXPECT_EQ(MIXER_SESSION_INVALID_ARGUMENT, mixer_session_inspect(nullptr, -1, -1, &info));
    EXPECT_EQ(MIXER_SESSION_INVALID_ARGUMENT, mixer_session_inspect("x.session", -1, -1, nullptr));
}

// A caller built against a shorter struct: the fields past its size are never written; one too
// short for the first version is refused.
TEST(InspectTest, WritesOnlyTheFieldsWithinTheCallersSize) {
    TempDir dir;
    const std::string path = dir.file("show.session");
    test_support::build_sample_session(path, "1.3");
    // Sixteen bytes more than the struct, standing for the caller's memory right behind it.
    unsigned char storage[sizeof(mixer_session_info) + 16];
    std::memset(storage, 0x5A, sizeof storage);
    mixer_session_info* info = reinterpret_cast<mixer_session_info*>(storage);
    // Set after the fill, which would otherwise leave 0x5A bytes as the size.
    info->size = sizeof(mixer_session_info);
    ASSERT_EQ(MIXER_SESSION_OK, mixer_session_inspect(path.c_str(), 2, 0, info));
    // Starts at the first byte past the size that was given; each one must still hold the fill.
    for (std::size_t i = sizeof(mixer_session_info); i < sizeof storage; ++i) {
        EXPECT_EQ(0x5A, storage[i]) << "byte " << i;
    }
    // The first version of the struct ends with sqlite_message.
    info->size = offsetof(mixer_session_info, sqlite_message) + sizeof info->sqlite_message - 1;
    // The size is now one byte short of the end of sqlite_message, the largest value that must
    // still be refused.
    EXPECT_EQ(MIXER_SESSION_INVALID_ARGUMENT, mixer_session_inspect(path.c_str(), 2, 0, info));
}

// What a reader sees of a session while its files are in every state a host leaves them in: the
// committed state, and never a new entry beside the file.
TEST(InspectTest, ReadsTheCommittedStateAndCreatesNothingBesideTheFile) {
    // minor is the stored minor version a correct reader sees. The WAL cases commit a number of
    // their own, so the value read tells which state it came from.
    struct StateCase {
        const char* what;
        std::function<void(const std::string&, TempDir&)> make;
        std::int64_t minor;
    };
    const std::vector<StateCase> cases = {
        {"a hot journal",
         [](const std::string& in_path, TempDir& in_dir) {
             // The file holds an interrupted transaction, and the journal holds the pages needed
             // to undo it. Reading the committed 3 must work without playing the journal back into
             // the file, since the contents are compared afterwards.
             test_support::leave_hot_journal(in_path, in_dir.file("work.session"));
         },
         3},
        {"a WAL session with its -wal and -shm",
         [](const std::string& in_path, TempDir&) {
             test_support::build_sample_session(in_path, "1.3");
             // The commit is in the -wal and not yet in the main file, which still says 3. Reading
             // 4 shows that the -wal was taken into account.
             test_support::commit_to_wal_only(in_path, "UPDATE info SET schema_version_minor = 4");
         },
         4},
        {"a WAL session whose -shm is gone",
         [](const std::string& in_path, TempDir&) {
             test_support::build_sample_session(in_path, "1.3");
             test_support::commit_to_wal_only(in_path, "UPDATE info SET schema_version_minor = 5");
             // The -shm is an index over the -wal that an ordinary reader would build again beside
             // the file. The 5 must be found without that.
             test_support::remove_tree(in_path + "-shm");
         },
         5},
        {"a WAL session without its -wal",
         [](const std::string& in_path, TempDir&) {
             test_support::build_sample_session(in_path, "1.3");
             // The WAL mode is stored in the database header and outlasts the connection, so an
             // ordinary reader opening this file would make a -wal and a -shm.
             test_support::exec_sql(in_path, "PRAGMA journal_mode = WAL");
         },
         3},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("show.session");
        c.make(path, dir);
        const std::vector<std::string> entries = test_support::folder_entries(dir.path());
        // Runs parallel to entries: contents[i] holds the bytes of entries[i]. The journal, -wal
        // and -shm are included where present, so a change to one of them is noticed as well as a
        // change to the session.
        std::vector<std::string> contents;
        for (const std::string& entry : entries) {
            contents.push_back(test_support::read_file(dir.file(entry)));
        }

        mixer_session_info info;
        ASSERT_EQ(MIXER_SESSION_OK, inspect(path, info, 2, 0)) << info.message;

        EXPECT_EQ(1, info.major);
        EXPECT_EQ(c.minor, info.minor);
        EXPECT_EQ(MIXER_SESSION_LAYOUT_1_3, info.layout);
        // Fatal, because the loop below reads each entry by name and makes sense just when the
        // same files are still there.
        ASSERT_EQ(entries, test_support::folder_entries(dir.path()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_TRUE(test_support::read_file(dir.file(entries[i])) == contents[i])
                << entries[i] << " changed";
        }
    }
}

// A writer in the middle of its transaction: the reader sees what was committed before it.
TEST(InspectTest, AWritersUncommittedChangeIsNotSeen) {
    TempDir dir;
    const std::string path = dir.file("show.session");
    test_support::build_sample_session(path, "1.3");
    sqlite3* writer = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr));
    // The UPDATE takes a lock that still lets others read, and the new 9 stays in this connection
    // until it commits. The file therefore still says 3 for the reader.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(writer, "BEGIN; UPDATE info SET schema_version_minor = 9;",
                                      nullptr, nullptr, nullptr));
    mixer_session_info info;
    // Not fatal, so the writer is rolled back and closed even if the inspection fails, before the
    // folder is removed at the end of the test.
    EXPECT_EQ(MIXER_SESSION_OK, inspect(path, info)) << info.message;
    EXPECT_EQ(3, info.minor);
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

// What mixer_session_list_objects gave, copied out of the callback.
struct Listed {
    std::int32_t kind;
    std::string name;
    std::string table;
    std::string sql;
    // -1 where a row count doesn't apply, as for an index.
    std::int64_t rows;
    std::vector<std::string> columns;
    bool has_problem;
};

// Passed to the library as the context pointer, so that the callback can collect into it.
struct Listing {
    std::vector<Listed> objects;
    std::size_t stop_after = 0;  // 0: never

    // Static, so that it can be passed as a plain function pointer; the context must point to a
    // Listing.
    static std::int32_t callback(void* in_context, const mixer_session_object* in_object) {
        Listing& self = *static_cast<Listing*>(in_context);
        // The strings are copied because the object belongs to the library and is handed over for
        // the call. A std::string can't be made from null, so name, table and sql must be non-null
        // here; problem may be null and is kept just as a flag.
        Listed listed{in_object->kind,
                      in_object->name,
                      in_object->table,
                      in_object->sql,
                      in_object->rows,
                      {},
                      in_object->problem != nullptr};
        for (std::uint32_t i = 0; i < in_object->column_count; ++i) {
            listed.columns.push_back(in_object->columns[i]);
        }
        self.objects.push_back(std::move(listed));
        // Non-zero asks the library to stop. With stop_after 2 the first call returns 0 and the
        // second 1, so exactly two objects are collected; with 0 the listing runs to its end.
        return self.stop_after != 0 && self.objects.size() == self.stop_after ? 1 : 0;
    }

    // Returns null when there is no match. The pointer leads into the vector, so it is valid until
    // another object is added.
    const Listed* find(std::int32_t in_kind, const std::string& in_name) const {
        for (const Listed& object : objects) {
            if (object.kind == in_kind && object.name == in_name) {
                return &object;
            }
        }
        return nullptr;
    }
};

TEST(ListObjectsTest, ListsTablesWithColumnsAndRowsThenTheOtherObjects) {
    TempDir dir;
    const std::string path = dir.file("show.session");
    test_support::build_sample_session(path, "1.3");
    // plug_scope is dropped and made again under the same name, so the two views on it still
    // resolve after this batch. The view expected to have a problem is needs_doomed, made further
    // down.
    test_support::exec_sql(
        path,
        "CREATE INDEX host_snapshot_number ON snapshot(number);"
        "CREATE TRIGGER host_trigger AFTER INSERT ON plug BEGIN SELECT 1; END;"
        "CREATE VIEW host_view AS SELECT * FROM plug_scope;"
        "CREATE VIEW broken_view AS SELECT * FROM plug_scope;"
        "DROP TABLE plug_scope; CREATE TABLE plug_scope (id, plug_id, scope_id);");
    // These renames have to come before needs_doomed exists: without legacy_alter_table, SQLite
    // checks the views during a rename and fails on one whose table is missing. The index on
    // snapshot follows the table there and back, so it is still listed under snapshot.
    test_support::exec_sql(path,
                           "DROP VIEW host_view; CREATE VIEW host_view AS SELECT 1;"
                           "CREATE VIEW gone_view AS SELECT * FROM snapshot;"
                           "ALTER TABLE snapshot RENAME TO snapshot_kept;"
                           "ALTER TABLE snapshot_kept RENAME TO snapshot;");
    // Dropping a table leaves the views on it in the schema, so needs_doomed stays behind with
    // nothing to read from.
    test_support::exec_sql(path,
                           "PRAGMA legacy_alter_table = ON; CREATE TABLE doomed (x);"
                           "CREATE VIEW needs_doomed AS SELECT x FROM doomed;"
                           "DROP TABLE doomed;");
    const std::vector<std::string> entries = test_support::folder_entries(dir.path());
    Listing listing;
    mixer_session_info info = fresh_info();

    ASSERT_EQ(MIXER_SESSION_OK,
              mixer_session_list_objects(path.c_str(), Listing::callback, &listing, &info))
        << info.message;

    EXPECT_EQ(1, info.major);
    EXPECT_EQ(3, info.minor);
    EXPECT_EQ(1, info.info_kind);
    EXPECT_EQ(MIXER_SESSION_LAYOUT_1_3, info.layout);
    // The tables first, by name, and SQLite's own left out.
    std::vector<std::string> tables;
    // The list's size stands for no other kind seen yet, and the first object that isn't a table
    // replaces it with its index. For table, table, index, table it becomes 2, and the last table
    // at 3 fails the check.
    std::size_t first_other = listing.objects.size();
    for (std::size_t i = 0; i < listing.objects.size(); ++i) {
        if (listing.objects[i].kind == MIXER_SESSION_OBJECT_TABLE) {
            EXPECT_LT(i, first_other) << "a table after another kind";
            tables.push_back(listing.objects[i].name);
        } else if (first_other == listing.objects.size()) {
            first_other = i;
        }
    }
    EXPECT_TRUE(std::is_sorted(tables.begin(), tables.end()));
    // rfind with position 0 looks for the prefix at the very start of the name and nowhere else.
    EXPECT_EQ(tables.end(), std::find_if(tables.begin(), tables.end(), [](const std::string& t) {
                  return t.rfind("sqlite_", 0) == 0;
              }));
    const Listed* snapshot = listing.find(MIXER_SESSION_OBJECT_TABLE, "snapshot");
    ASSERT_NE(nullptr, snapshot);
    // Counted by a separate query, so the test needs no fixed number for what the sample holds.
    EXPECT_EQ(test_support::query_int(path, "SELECT count(*) FROM snapshot"), snapshot->rows);
    EXPECT_NE(snapshot->columns.end(),
              std::find(snapshot->columns.begin(), snapshot->columns.end(), "scope_id"));
    EXPECT_EQ(0u, snapshot->sql.rfind("CREATE TABLE", 0)) << snapshot->sql;

    const Listed* index = listing.find(MIXER_SESSION_OBJECT_INDEX, "host_snapshot_number");
    ASSERT_NE(nullptr, index);
    EXPECT_EQ("snapshot", index->table);
    EXPECT_EQ(-1, index->rows);
    const Listed* trigger = listing.find(MIXER_SESSION_OBJECT_TRIGGER, "host_trigger");
    ASSERT_NE(nullptr, trigger);
    EXPECT_EQ("plug", trigger->table);
    const Listed* readable = listing.find(MIXER_SESSION_OBJECT_VIEW, "host_view");
    ASSERT_NE(nullptr, readable);
    EXPECT_FALSE(readable->has_problem);
    // The view can't be read because its table is gone, yet the listing as a whole succeeds and
    // reports the problem on this object alone.
    const Listed* broken = listing.find(MIXER_SESSION_OBJECT_VIEW, "needs_doomed");
    ASSERT_NE(nullptr, broken);
    EXPECT_TRUE(broken->has_problem);
    EXPECT_EQ(entries, test_support::folder_entries(dir.path()));

    // The same file again, stopped by the callback after two objects. Stopping early counts as
    // success and not as an error.
    Listing first_two;
    first_two.stop_after = 2;
    EXPECT_EQ(MIXER_SESSION_OK,
              mixer_session_list_objects(path.c_str(), Listing::callback, &first_two, &info));
    EXPECT_EQ(2u, first_two.objects.size());
}

TEST(ListObjectsTest, ListsAnyDatabaseAndFailsAsInspectDoes) {
    TempDir dir;
    const std::string plain = dir.file("plain.db");
    test_support::exec_sql(plain, "CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);");
    Listing listing;
    mixer_session_info info = fresh_info();
    ASSERT_EQ(MIXER_SESSION_OK,
              mixer_session_list_objects(plain.c_str(), Listing::callback, &listing, &info))
        << info.message;
    // Without an info table the kind is 0 and the version -1, but the call succeeds, where
    // inspect() answers that such a file isn't a session.
    EXPECT_EQ(0, info.info_kind);
    EXPECT_EQ(-1, info.major);
    ASSERT_EQ(1u, listing.objects.size());
    EXPECT_EQ(2, listing.objects[0].rows);

    const std::string text = dir.file("text.session");
    test_support::write_file(text, std::string(4096, 'x'));
    EXPECT_EQ(MIXER_SESSION_NOT_A_SESSION,
              mixer_session_list_objects(text.c_str(), Listing::callback, &listing, &info));
    // SQLite may give an extended code, whose low eight bits are the primary one: 266, a failed
    // read, gives 10, the general I/O error. The mask lets the check hold for either form.
    EXPECT_EQ(SQLITE_NOTADB, info.sqlite_code & 0xff);
    EXPECT_STREQ("file is not a database", info.sqlite_message);
    EXPECT_EQ(MIXER_SESSION_SOURCE_ERROR,
              mixer_session_list_objects(dir.file("missing").c_str(), Listing::callback, &listing,
                                         &info));
    EXPECT_EQ(MIXER_SESSION_INVALID_ARGUMENT,
              mixer_session_list_objects(plain.c_str(), nullptr, &listing, &info));
    // The same listing went into the failed calls above, so a count still at 1, from the first
    // call, shows that none of them reached the callback.
    EXPECT_EQ(1u, listing.objects.size()) << "the callback was called for a failed listing";
}

#ifndef _WIN32
// A user who may only read the file and not write its folder: a WAL session whose -shm is gone
// (which an ordinary reader would have to make) and one with a hot journal (which it would have to
// play back) read all the same, with nothing made beside them.
TEST(InspectTest, AReaderWhoMayOnlyReadGetsTheCommittedState) {
    TempDir dir;
    const std::string wal = dir.file("wal.session");
    test_support::build_sample_session(wal, "1.3");
    // The 5 is in the -wal alone, so a reader that looked just at the main file would get 3.
    test_support::commit_to_wal_only(wal, "UPDATE info SET schema_version_minor = 5");
    test_support::remove_tree(wal + "-shm");
    const std::string hot = dir.file("hot.session");
    test_support::leave_hot_journal(hot, dir.file("work.session"));
    for (const std::string& entry : test_support::folder_entries(dir.path())) {
        test_support::make_world_accessible(dir.file(entry), false);
    }
    test_support::make_world_accessible(dir.path(), false);
    // Taken after the permissions are set and before the restricted reader runs, so the comparison
    // at the end covers just what that reader did.
    const std::vector<std::string> entries = test_support::folder_entries(dir.path());

    // The reader reports by number and the check is made outside: 1 means the WAL session was
    // misread, 2 the one with the hot journal, and 0 that both were right.
    const int result = test_support::run_unprivileged([&]() {
        mixer_session_info info;
        if (inspect(wal, info) != MIXER_SESSION_OK || info.minor != 5) {
            return 1;
        }
        if (inspect(hot, info) != MIXER_SESSION_OK || info.major != 1 || info.minor != 3) {
            return 2;
        }
        return 0;
    });

    EXPECT_EQ(0, result);
    EXPECT_EQ(entries, test_support::folder_entries(dir.path()));
}

// A FIFO is never opened: a read would wait for a writer that never comes.
TEST(InspectTest, AFifoIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.session");
    // The owner may read and write it, so a refusal comes from its being a FIFO and not from its
    // permissions.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    mixer_session_info info;
    // The kind of file has to be found out before it is opened. If it were opened for reading
    // first, this test would hang here and not fail.
    EXPECT_EQ(MIXER_SESSION_SOURCE_ERROR, inspect(fifo, info)) << info.message;
}
#endif

}  // namespace
