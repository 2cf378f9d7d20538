// Unit tests of how session-convert tells what a conversion did: the step the library would run,
// which result counts as the version asked for, the sessions an earlier run already migrated
// (read from real files), the result lines and warnings, and their exit statuses.
#include "conversion.h"
#include "messages.h"
#include "schema_version.h"
#include "support/test_support.h"

#include <mixer_session/convert_session.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace session_convert {
namespace {

// The version the upgrade to 2.0 really writes, so sessions at 2.1 turn up although 2.0 was asked
// for.
constexpr SchemaVersion kV21{2, 1};
// Stands for a session whose info table exists but holds no row; it equals neither of the known
// versions.
constexpr SchemaVersion kNoRow{-1, -1};

// Only the exact pairs 1.3 -> 2.0 and 2.0 -> 1.3 have a step of their own; the other rows, with
// 2.1, 1.2 and a missing version among them, fall to the default migration. Whether the request is
// satisfied is a separate question: 2.1 answers a request for 2.0 but not one for 1.3, although
// both rows run the same step.
TEST(Dispatch, StepAndSatisfiedRequestFollowTheLibrary) {
    struct Case {
        SchemaVersion session;
        SchemaVersion target;
        Step step;
        bool satisfied;  // a session at that version is what the request asks for
    };
    const std::vector<Case> cases = {
        {kVersion13, kVersion20, MIXER_SESSION_STEP_UPGRADE, false},
        {kVersion20, kVersion13, MIXER_SESSION_STEP_DOWNGRADE, false},
        {kVersion13, kVersion13, MIXER_SESSION_STEP_DEFAULT, true},
        {kVersion20, kVersion20, MIXER_SESSION_STEP_DEFAULT, true},
        {kV21, kVersion20, MIXER_SESSION_STEP_DEFAULT, true},
        {kV21, kVersion13, MIXER_SESSION_STEP_DEFAULT, false},
        {kNoRow, kVersion20, MIXER_SESSION_STEP_DEFAULT, false},
        {SchemaVersion{1, 2}, kVersion13, MIXER_SESSION_STEP_DEFAULT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_text(c.session) + " -> " + to_text(c.target));
        EXPECT_EQ(step_for(c.session, c.target), c.step);
        EXPECT_EQ(satisfies(c.session, c.target), c.satisfied);
    }
    EXPECT_TRUE(is_known_target(SchemaVersion{1, 3}));
    EXPECT_TRUE(is_known_target(SchemaVersion{2, 0}));
    // 2.1 is rejected as a target even though it satisfies a request for 2.0: a file can be at
    // that version, but a request can't name it.
    for (const SchemaVersion& other : {kV21, SchemaVersion{7, 7}, SchemaVersion{0, 0}, kNoRow}) {
        EXPECT_FALSE(is_known_target(other)) << to_text(other);
    }
}

// A reason means the conversion can be skipped, and nullopt means it has to run. The reason comes
// either from the version 2.1 when 2.0 is asked for, or from the default migration's tables when
// the default migration is the step that would run.
TEST(AlreadyMigrated, OnlyWhatTheLibraryWouldNotConvertAgain) {
    const std::string by_stamp = "version 2.1 is what an upgrade to 2.0 makes";
    const std::string by_tables = "the default migration's tables are there";
    struct Case {
        SessionState state;
        SchemaVersion target;
        std::optional<std::string> reason;
    };
    // The version is judged before the tables: 2.1 with the tables gives by_stamp for target 2.0,
    // but by_tables for target 1.3. Without the tables, 2.1 -> 1.3 still has the default migration
    // to do, so there is no reason to skip it.
    const std::vector<Case> cases = {
        {{kV21, false}, kVersion20, by_stamp},
        {{kV21, true}, kVersion20, by_stamp},
        {{kV21, false}, kVersion13, std::nullopt},
        {{kV21, true}, kVersion13, by_tables},
        {{kVersion20, true}, kVersion20, by_tables},
        {{kVersion13, true}, kVersion13, by_tables},
        {{kNoRow, true}, kVersion20, by_tables},
        // The upgrade and the downgrade run whatever other tables are there.
        {{kVersion20, true}, kVersion13, std::nullopt},
        {{kVersion13, true}, kVersion20, std::nullopt},
        {{kVersion20, false}, kVersion20, std::nullopt},
        {{kVersion13, false}, kVersion13, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_text(c.state.version) + (c.state.has_default_migration_tables ? "m" : "") +
                     " -> " + to_text(c.target));
        EXPECT_EQ(already_migrated_reason(c.state, c.target), c.reason);
    }
}

// GoogleTest makes a new fixture object for each test, so each one starts with its own m_dir and
// expect_entries can demand an exact list of files.
class SessionStateTest : public ::testing::Test {
  protected:
    std::string sample(const std::string& in_name, const std::string& in_version) {
        const std::string file = m_dir.file(in_name);
        test_support::build_sample_session(file, in_version);
        return file;
    }

    // Nothing beside the files the test made.
    void expect_entries(const std::vector<std::string>& in_names) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives entries in no set order, so the names are sorted; callers
        // must pass their list sorted too.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, in_names);
    }

    test_support::TempDir m_dir;
};

TEST_F(SessionStateTest, ReadsTheVersionAndTheDefaultMigrationsTablesAndMakesNothing) {
    const std::string plain = sample("plain.session", "2.0");
    // The real default migration, by the library.
    const std::string migrated = m_dir.file("migrated.session");
    // Asking a 2.0 session for 2.0 runs the default migration, so this file has the tables the
    // library itself makes and not a list copied into the test.
    ASSERT_EQ(mixer_session_convert(plain.c_str(), migrated.c_str(), 1, 2, 0, nullptr),
              MIXER_SESSION_OK);
    // Reading a database in WAL mode normally puts -wal and -shm files beside it. The list of
    // entries at the end of the test shows that read_session_state leaves none.
    test_support::exec_sql(migrated, "PRAGMA journal_mode = WAL");
    // One of the tables alone is not the migration; SQLite's names ignore case.
    const std::string partial = sample("partial.session", "1.3");
    test_support::exec_sql(partial, "CREATE TABLE recall_safe_chainer_param (id integer)");
    const std::string upper = sample("upper.session", "1.3");
    // The names alone decide: five empty tables with a single column each count as migrated, two
    // of them spelled in another case.
    test_support::exec_sql(upper,
                           "CREATE TABLE RECALL_SAFE_CHAINER_PARAM (id integer); "
                           "CREATE TABLE Routing_Type (id integer); "
                           "CREATE TABLE recall_safe_routing (id integer); "
                           "CREATE TABLE scope_chainer_param (id integer); "
                           "CREATE TABLE scope_routing (id integer);");
    const std::string no_row = sample("no-row.session", "2.0");
    // The table stays and only its row goes. That is still a readable state, with kNoRow as its
    // version, unlike a missing info table, which gives nullopt.
    test_support::exec_sql(no_row, "DELETE FROM info");

    struct Case {
        std::string file;
        SchemaVersion version;
        bool tables;
    };
    const std::vector<Case> cases = {
        {plain, kVersion20, false}, {migrated, kVersion20, true}, {partial, kVersion13, false},
        {upper, kVersion13, true},  {no_row, kNoRow, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::optional<SessionState> state = read_session_state(c.file);
        // Fatal on purpose, because the next lines dereference the optional.
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->version, c.version);
        EXPECT_EQ(state->has_default_migration_tables, c.tables);
    }
    expect_entries({"migrated.session", "no-row.session", "partial.session", "plain.session",
                    "upper.session"});
}

// The four files fail at different points: not a database, no info table, an info table without
// the version columns, and no file at all. Each gives nullopt rather than an error.
TEST_F(SessionStateTest, WhatTheLibraryCannotReadIsLeftToTheLibrary) {
    const std::string garbage = m_dir.file("garbage.session");
    test_support::write_file(garbage, std::string(4096, 'x'));
    const std::string no_info = m_dir.file("no-info.session");
    test_support::exec_sql(no_info, "CREATE TABLE notes (id integer)");
    const std::string no_columns = m_dir.file("no-columns.session");
    test_support::exec_sql(no_columns,
                           "CREATE TABLE info (id integer); INSERT INTO info VALUES (0)");
    for (const std::string& file : {garbage, no_info, no_columns, m_dir.file("missing.session")}) {
        EXPECT_EQ(read_session_state(file), std::nullopt) << file;
    }
    // missing.session is not in the list: asking about a file that isn't there must not create it,
    // which a plain SQLite open would do.
    expect_entries({"garbage.session", "no-columns.session", "no-info.session"});
}

// Bytes that could break the line or the terminal come out as \xNN, so a newline in a file name
// becomes \x0A and the message stays on one line. An empty destination is how the caller says that
// the conversion was made in place.
TEST(ResultLines, NameTheStepTheVersionAfterAndTheFilesEscaped) {
    EXPECT_EQ(converted_message("a\xff.session", "b\n.session", MIXER_SESSION_STEP_UPGRADE,
                                kVersion13, kV21),
              "converted 'a\\xFF.session' to 'b\\x0A.session' by the upgrade: version 1.3 -> 2.1");
    EXPECT_EQ(
        converted_message("a.session", "", MIXER_SESSION_STEP_DOWNGRADE, kVersion20, kVersion13),
        "converted 'a.session' in place by the downgrade: version 2.0 -> 1.3");
    EXPECT_EQ(converted_message("a.session", "b.session", MIXER_SESSION_STEP_DEFAULT, kV21, kV21),
              "converted 'a.session' to 'b.session' by the default migration: version stays 2.1 "
              "(adds tempo, routing and chainer-parameter scopes)");
    // Facts the report did not give are shown as unknown, never guessed.
    EXPECT_EQ(converted_message("a.session", "b.session", std::nullopt, kVersion13, std::nullopt),
              "converted 'a.session' to 'b.session': version 1.3 -> unknown");
    EXPECT_EQ(step_result(MIXER_SESSION_STEP_DEFAULT, std::nullopt, std::nullopt),
              "default migration: version stays unknown (adds tempo, routing and "
              "chainer-parameter scopes)");
    EXPECT_EQ(already_migrated_message("a\xff.session", "why"),
              "skipped 'a\\xFF.session': already migrated: why; nothing was written");
    EXPECT_EQ(version_warning("x\n.session", kV21, kVersion13, MIXER_SESSION_STEP_DEFAULT),
              "warning: 'x\\x0A.session' is at version 2.1, not the 1.3 asked for; the default "
              "migration keeps the version");
    // A version that was not reported and the -1.-1 of a missing row read the same here, as "no
    // version". The closing words about the default migration depend on the step, so they drop out
    // when the step is unknown.
    EXPECT_EQ(version_warning("x.session", std::nullopt, kVersion20, MIXER_SESSION_STEP_DEFAULT),
              "warning: 'x.session' has no version, not the 2.0 asked for; the default "
              "migration keeps the version");
    EXPECT_EQ(version_warning("x.session", kNoRow, kVersion20, std::nullopt),
              "warning: 'x.session' has no version, not the 2.0 asked for");
}

// already_migrated is what separates the two kinds of skipped: with it the status is 0, without it
// 1. A warning turns 0 into 1 only in strict mode, and an error gives 3 in both modes.
TEST(ResultLines, ExitStatusCountsAlreadyMigratedAsDoneAndWarningsOnlyWhenStrict) {
    struct Case {
        Status status;
        bool already_migrated;
        bool warns;
        int plain;
        int strict;
    };
    const std::vector<Case> cases = {
        {Status::converted, false, false, 0, 0}, {Status::converted, false, true, 0, 1},
        {Status::skipped, true, false, 0, 0},    {Status::skipped, true, true, 0, 1},
        {Status::skipped, false, false, 1, 1},   {Status::rolled_back, false, false, 1, 1},
        {Status::refused, false, false, 1, 1},   {Status::error, false, false, 3, 3},
    };
    for (const Case& c : cases) {
        ConvertOutcome outcome;
        outcome.status = c.status;
        outcome.already_migrated = c.already_migrated;
        // An empty string is how an outcome says that it has no warning.
        outcome.warning = c.warns ? "warning: ..." : "";
        SCOPED_TRACE(status_id(c.status) + (c.already_migrated ? " already migrated" : "") +
                     (c.warns ? " with a warning" : ""));
        EXPECT_EQ(exit_code_for(outcome, false), c.plain);
        EXPECT_EQ(exit_code_for(outcome, true), c.strict);
    }
}

}  // namespace
}  // namespace session_convert
