// Unit tests of how session-convert tells what a conversion did: which result counts as the
// version asked for, what the library's inspection says of a session before it is converted (the
// step, and whether an earlier run already migrated it, on real files), the result lines and
// warnings, and their exit statuses.
#include "conversion.h"
#include "messages.h"
#include "schema_version.h"
#include "support/test_support.h"

#include <mixer_session/convert_session.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace session_convert {
namespace {

// The version the upgrade to 2.0 really writes, so sessions at 2.1 turn up although 2.0 was asked
// for.
constexpr SchemaVersion kV21{2, 1};
// Stands for a session whose info table exists but holds no row; it equals neither of the known
// versions.
constexpr SchemaVersion kNoRow{-1, -1};

TEST(Dispatch, SatisfiedRequestAndKnownTargets) {
    struct Case {
        SchemaVersion session;
        SchemaVersion target;
        bool satisfied;  // a session at that version is what the request asks for
    };
    const std::vector<Case> cases = {
        {kVersion13, kVersion20, false}, {kVersion20, kVersion13, false},
        {kVersion13, kVersion13, true},  {kVersion20, kVersion20, true},
        {kV21, kVersion20, true},        {kV21, kVersion13, false},
        {kNoRow, kVersion20, false},     {SchemaVersion{1, 2}, kVersion13, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_text(c.session) + " -> " + to_text(c.target));
        EXPECT_EQ(satisfies(c.session, c.target), c.satisfied);
    }
    EXPECT_TRUE(is_known_target(SchemaVersion{1, 3}));
    EXPECT_TRUE(is_known_target(SchemaVersion{2, 0}));
    for (const SchemaVersion& other : {kV21, SchemaVersion{7, 7}, SchemaVersion{0, 0}, kNoRow}) {
        EXPECT_FALSE(is_known_target(other)) << to_text(other);
    }
}

// The tool's question to the library about a session before it converts it, on real files.
class InspectSessionTest : public ::testing::Test {
  protected:
    std::string sample(const std::string& in_name, const std::string& in_version) {
        const std::string file = m_dir.file(in_name);
        test_support::build_sample_session(file, in_version);
        return file;
    }

    // A sample of in_built ("1.3" or "2.0") that stores in_version (kNoRow: no row in info),
    // with the tables the default migration creates when in_tables, spelled in capitals when
    // in_capitals (SQLite's names ignore case).
    std::string session(const std::string& in_name, const std::string& in_built,
                        const SchemaVersion& in_version, bool in_tables, bool in_capitals = false) {
        const std::string file = sample(in_name, in_built);
        test_support::exec_sql(
            file,
            in_version.has_row()
                ? "UPDATE info SET schema_version_major = " + std::to_string(in_version.major) +
                      ", schema_version_minor = " + std::to_string(in_version.minor)
                : std::string("DELETE FROM info"));
        if (in_tables) {
            std::string sql;
            for (const char* table :
                 {"recall_safe_chainer_param", "routing_type", "recall_safe_routing",
                  "scope_chainer_param", "scope_routing"}) {
                std::string name = table;
                if (in_capitals) {
                    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
                }
                sql += "CREATE TABLE " + name + " (id integer); ";
            }
            test_support::exec_sql(file, sql);
        }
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

TEST_F(InspectSessionTest, TheLibrarySaysTheVersionTheStepAndWhetherItIsAlreadyMigrated) {
    const std::string by_stamp = "version 2.1 is what an upgrade to 2.0 makes";
    const std::string by_tables = "the default migration's tables are there";
    const std::string plain = sample("plain.session", "2.0");
    // The real default migration, by the library, in WAL mode.
    const std::string migrated = m_dir.file("migrated.session");
    ASSERT_EQ(mixer_session_convert(plain.c_str(), migrated.c_str(), 1, 2, 0, nullptr),
              MIXER_SESSION_OK);
    test_support::exec_sql(migrated, "PRAGMA journal_mode = WAL");
    // One of the tables alone is not the migration.
    const std::string partial = sample("partial.session", "1.3");
    test_support::exec_sql(partial, "CREATE TABLE recall_safe_chainer_param (id integer)");
    struct Case {
        std::string file;
        SchemaVersion target;
        SchemaVersion version;
        std::optional<Step> step;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {session("21.session", "2.0", kV21, false), kVersion20, kV21, MIXER_SESSION_STEP_DEFAULT,
         by_stamp},
        {session("21m.session", "2.0", kV21, true), kVersion20, kV21, MIXER_SESSION_STEP_DEFAULT,
         by_stamp},
        {m_dir.file("21.session"), kVersion13, kV21, MIXER_SESSION_STEP_DEFAULT, std::nullopt},
        {m_dir.file("21m.session"), kVersion13, kV21, MIXER_SESSION_STEP_DEFAULT, by_tables},
        {session("20m.session", "2.0", kVersion20, true), kVersion20, kVersion20,
         MIXER_SESSION_STEP_DEFAULT, by_tables},
        {session("13m.session", "1.3", kVersion13, true, true), kVersion13, kVersion13,
         MIXER_SESSION_STEP_DEFAULT, by_tables},
        {session("no-row.session", "2.0", kNoRow, true), kVersion20, kNoRow,
         MIXER_SESSION_STEP_DEFAULT, by_tables},
        // The upgrade and the downgrade run whatever other tables are there.
        {m_dir.file("20m.session"), kVersion13, kVersion20, MIXER_SESSION_STEP_DOWNGRADE,
         std::nullopt},
        {m_dir.file("13m.session"), kVersion20, kVersion13, MIXER_SESSION_STEP_UPGRADE,
         std::nullopt},
        {plain, kVersion20, kVersion20, MIXER_SESSION_STEP_DEFAULT, std::nullopt},
        {partial, kVersion13, kVersion13, MIXER_SESSION_STEP_DEFAULT, std::nullopt},
        {migrated, kVersion20, kVersion20, MIXER_SESSION_STEP_DEFAULT, by_tables},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " -> " + to_text(c.target));
        const std::optional<SessionInspection> inspection = inspect_session(c.file, c.target);
        ASSERT_TRUE(inspection.has_value());
        EXPECT_EQ(inspection->version, c.version);
        EXPECT_EQ(inspection->step, c.step);
        EXPECT_EQ(inspection->already_migrated, c.reason);
    }
    // Without a target: what the file is, and no step.
    const std::optional<SessionInspection> untargeted = inspect_session(migrated, std::nullopt);
    ASSERT_TRUE(untargeted.has_value());
    EXPECT_EQ(untargeted->version, kVersion20);
    EXPECT_EQ(untargeted->step, std::nullopt);
    EXPECT_EQ(untargeted->already_migrated, std::nullopt);
    expect_entries({"13m.session", "20m.session", "21.session", "21m.session", "migrated.session",
                    "no-row.session", "partial.session", "plain.session"});
}

TEST_F(InspectSessionTest, WhatTheLibraryCannotReadIsLeftToItsConversionCall) {
    const std::string garbage = m_dir.file("garbage.session");
    test_support::write_file(garbage, std::string(4096, 'x'));
    const std::string no_info = m_dir.file("no-info.session");
    test_support::exec_sql(no_info, "CREATE TABLE notes (id integer)");
    for (const std::string& file : {garbage, no_info, m_dir.file("missing.session")}) {
        EXPECT_EQ(inspect_session(file, kVersion20), std::nullopt) << file;
    }
    // An info table without the version columns is read: no version, nothing to skip.
    const std::string no_columns = m_dir.file("no-columns.session");
    test_support::exec_sql(no_columns,
                           "CREATE TABLE info (id integer); INSERT INTO info VALUES (0)");
    const std::optional<SessionInspection> inspection = inspect_session(no_columns, kVersion20);
    ASSERT_TRUE(inspection.has_value());
    EXPECT_EQ(inspection->version, kNoRow);
    EXPECT_EQ(inspection->already_migrated, std::nullopt);
    expect_entries({"garbage.session", "no-columns.session", "no-info.session"});
}

// A conversion given the inspection its caller made (a batch's plan) goes by it and asks the
// library no second time: an inspection that says "already migrated" skips the conversion of a
// 1.3 session the library itself would upgrade.
TEST_F(InspectSessionTest, AConversionGivenItsInspectionDoesNotAskAgain) {
    ConvertRequest request;
    request.source = sample("a.session", "1.3");
    request.destination = m_dir.file("out.session");
    request.target = kVersion20;
    const std::optional<SessionInspection> own = inspect_source(request);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->already_migrated, std::nullopt);
    SessionInspection given = *own;
    given.already_migrated = "as the caller found it";
    const std::optional<SessionInspection> given_inspection = given;
    const ConvertOutcome skipped = convert_session(request, &given_inspection);
    EXPECT_EQ(skipped.status, Status::skipped);
    EXPECT_EQ(skipped.reason, "already migrated: as the caller found it");
    expect_entries({"a.session"});
    // Its own inspection: the upgrade runs.
    const ConvertOutcome converted = convert_session(request);
    EXPECT_EQ(converted.status, Status::converted) << converted.message;
    EXPECT_EQ(converted.step, MIXER_SESSION_STEP_UPGRADE);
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

// A skip is no failure, already migrated or not; a warning fails only with --strict.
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
        {Status::skipped, false, false, 0, 0},   {Status::rolled_back, false, false, 1, 1},
        {Status::refused, false, false, 1, 1},   {Status::error, false, false, 3, 3},
        {Status::cancelled, false, false, 1, 1},
    };
    for (const Case& c : cases) {
        ConvertOutcome outcome;
        outcome.status = c.status;
        outcome.already_migrated = c.already_migrated;
        outcome.warning = c.warns ? "warning: ..." : "";
        SCOPED_TRACE(status_id(c.status) + (c.already_migrated ? " already migrated" : "") +
                     (c.warns ? " with a warning" : ""));
        EXPECT_EQ(exit_code_for(outcome, false), c.plain);
        EXPECT_EQ(exit_code_for(outcome, true), c.strict);
    }
}

}  // namespace
}  // namespace session_convert
