// session-convert info on what it reads through a private copy in the temporary folder: a session
// whose writer was killed in the middle of a transaction, read by a user who may only read it.
#include "cli/cli_fixture.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// The rows the session holds when its writer is killed, and the rows of the transaction it dies
// in (which deletes every snapshot and adds the bulk rows).
constexpr int kCommittedBulkRows = 10;
constexpr int kUncommittedBulkRows = 400;

std::int64_t rows_of(const nlohmann::json& in_info, const std::string& in_table) {
    for (const auto& table : in_info["tables"]) {
        if (table["name"] == in_table) {
            return table["rows"].get<std::int64_t>();
        }
    }
    ADD_FAILURE() << "no table " << in_table << " in " << in_info.dump();
    return -1;
}

class PrivateCopyTest : public CliTest {
  protected:
    // A 1.3 session whose writer was killed (SIGKILL) in the middle of a transaction that spilled
    // changed pages into the file: a hot journal beside it holds the last committed state.
    std::string session_with_hot_journal(const std::string& in_name) {
        const std::string file = sample(in_name, "1.3");
        test_support::exec_sql(file,
                               "CREATE TABLE bulk (b blob); WITH RECURSIVE n(i) AS (SELECT 1 UNION "
                               "ALL SELECT i + 1 FROM n WHERE i < " +
                                   std::to_string(kCommittedBulkRows) +
                                   ") INSERT INTO bulk SELECT zeroblob(2000) FROM n;");
        m_committed_snapshots = test_support::query_int(file, "SELECT count(*) FROM snapshot");
        const std::string committed_bytes = read_file(file);
        const int status = test_support::run_in_child(
            [&] {
                sqlite3* db = nullptr;
                if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
                    return 100;
                }
                const std::string sql =
                    "PRAGMA cache_size = 2; BEGIN; DELETE FROM snapshot; WITH RECURSIVE n(i) AS "
                    "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(kUncommittedBulkRows) +
                    ") INSERT INTO bulk SELECT randomblob(2000) FROM n;";
                if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                    return 101;
                }
                std::raise(SIGKILL);
                return 102;
            },
            false);
        EXPECT_EQ(status, -1) << "the writer was expected to die";
        EXPECT_TRUE(test_support::file_exists(file + "-journal"));
        EXPECT_FALSE(read_file(file) == committed_bytes)
            << "the writer's uncommitted pages did not reach the file";
        return file;
    }

    std::int64_t m_committed_snapshots = -1;
};

// Whether uid 65534 may write in_path (1), may not (0), or could not be asked (-1).
int reader_may_write(const std::string& in_path) {
    return test_support::run_unprivileged(
        [&] { return ::access(in_path.c_str(), W_OK) == 0 ? 1 : 0; });
}

TEST_F(PrivateCopyTest, HotJournalIsPlayedIntoAPrivateCopyForAReaderWhoMayNotWrite) {
    const std::string session = session_with_hot_journal("show.session");
    const std::string bytes = read_file(session);
    const std::string journal_bytes = read_file(session + "-journal");
    test_support::TempDir elsewhere;
    const std::string tmpdir = elsewhere.file("tmp");
    fs::create_directory(tmpdir);
    test_support::make_world_accessible(tmpdir, true);
    test_support::make_world_accessible(elsewhere.path(), false);
    // Readable by everyone, writable by nobody but root.
    fs::permissions(session,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(session + "-journal",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(reader_may_write(folder()), 0) << "the reader may write the session's folder";
    ASSERT_EQ(reader_may_write(session), 0) << "the reader may write the session";
    RunSetup as_reader;
    as_reader.unprivileged = true;
    as_reader.environment = {{"TMPDIR", tmpdir}};

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", "show.session", "--json"},
          std::vector<std::string>{"info", "show.session", "--to", "2.0", "--json"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ToolRun run = run_tool_with(arguments, folder(), as_reader);
        ASSERT_EQ(run.exit_code, 0) << run.err << run.out;
        const nlohmann::json info = parse_json(run.out);
        EXPECT_EQ(info["schema_version"], nlohmann::json::parse(R"({"major": 1, "minor": 3})"));
        // The last committed state: the killed transaction's rows are not there.
        EXPECT_EQ(rows_of(info, "snapshot"), m_committed_snapshots);
        EXPECT_EQ(rows_of(info, "bulk"), kCommittedBulkRows);
        if (arguments.size() > 3) {
            EXPECT_EQ(info["conversion"]["status"], "converted") << info["conversion"].dump();
            EXPECT_EQ(info["conversion"]["step"], "upgrade");
        }
        // Nothing written beside the session, nothing left in the temporary folder.
        EXPECT_TRUE(read_file(session) == bytes) << "the session changed";
        EXPECT_TRUE(read_file(session + "-journal") == journal_bytes) << "the journal changed";
        EXPECT_EQ(folder_entries(folder()),
                  (std::vector<std::string>{"show.session", "show.session-journal"}));
        EXPECT_EQ(folder_entries(tmpdir), std::vector<std::string>());
    }
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(PrivateCopyTest, HotJournalIsReadTheSameWayByAUserWhoMayWrite) {
    // Root may write the file; info still reads a private copy and leaves the journal alone.
    const std::string session = session_with_hot_journal("show.session");
    const std::string bytes = read_file(session);
    const std::string journal_bytes = read_file(session + "-journal");
    test_support::TempDir tmpdir;
    ToolRun text;
    ToolRun json;
    {
        const TemporaryFolderOverride tmp(tmpdir.path());
        text = tool({"info", "show.session"});
        json = tool({"info", "show.session", "--json"});
    }
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(lines_of(text.out).at(1), "  schema version:   1.3");
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(rows_of(parse_json(json.out), "snapshot"), m_committed_snapshots);
    EXPECT_EQ(rows_of(parse_json(json.out), "bulk"), kCommittedBulkRows);
    EXPECT_TRUE(read_file(session) == bytes) << "the session changed";
    EXPECT_TRUE(read_file(session + "-journal") == journal_bytes) << "the journal changed";
    EXPECT_EQ(folder_entries(tmpdir.path()), std::vector<std::string>());
}

TEST_F(PrivateCopyTest, HotJournalWithoutATemporaryFolderSaysWhy) {
    session_with_hot_journal("show.session");
    const std::string missing = path("no-such-folder");
    ToolRun run;
    {
        const TemporaryFolderOverride tmp(missing);
        run = tool({"info", "show.session"});
    }
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_TRUE(contains(run.err, "hot journal")) << run.err;
    EXPECT_TRUE(contains(run.err, "cannot make a temporary folder in '" + missing + "'"))
        << run.err;
    EXPECT_EQ(folder_entries(folder()),
              (std::vector<std::string>{"show.session", "show.session-journal"}));
}

// ---------------------------------------------------------------------------------------------
// The temporary folder of a run that was killed.

// Runs that are killed before they hold their copy are tried again, up to this many times.
constexpr int kAttempts = 5;

// The tool's folders in in_tmpdir.
std::vector<std::string> tool_folders(const std::string& in_tmpdir) {
    std::vector<std::string> folders;
    for (const std::string& name : folder_entries(in_tmpdir)) {
        if (name.rfind("session-convert-", 0) == 0) {
            folders.push_back(in_tmpdir + "/" + name);
        }
    }
    return folders;
}

// Whether a folder of the tool's in in_tmpdir holds a copy of the session: a file with content
// beside the folder's own lock file (the library's scratch file, or the converted copy).
bool holds_a_copy(const std::string& in_tmpdir) {
    for (const std::string& folder : tool_folders(in_tmpdir)) {
        for (const std::string& name : folder_entries(folder)) {
            std::error_code error;
            if (name != ".held" && fs::file_size(folder + "/" + name, error) > 0 && !error) {
                return true;
            }
        }
    }
    return false;
}

// A large session (big.session, large enough for info --to to be caught while it holds its copy)
// and a small one (small.session), with the tool's temporary folder in a folder of the test's.
class KilledInfoTest : public CliTest {
  protected:
    KilledInfoTest() : m_tmp(tmpdir.path()) {
        test_support::add_snapshots(sample("big.session", "1.3"), 30099);
        sample("small.session", "2.0");
    }

    // Starts info --to on big.session, watches it until a folder of its holds a copy, and stops
    // it there; caught is false when it ended first.
    struct Started {
        std::unique_ptr<RunningTool> running;
        bool caught = false;
    };
    Started start_and_catch_holding_a_copy() {
        Started started;
        started.running.reset(
            new RunningTool({"info", "big.session", "--to", "2.0", "--json"}, folder()));
        RunningTool& running = *started.running;
        started.caught = watch_until(running, [&] { return holds_a_copy(tmpdir.path()); }) &&
                         running.pause() && holds_a_copy(tmpdir.path());
        return started;
    }

    test_support::TempDir tmpdir;

  private:
    const TemporaryFolderOverride m_tmp;
};

TEST_F(KilledInfoTest, CopyLeftByAKilledRunIsRemovedByTheNextRun) {
    bool caught = false;
    for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
        const Started started = start_and_catch_holding_a_copy();
        RunningTool& running = *started.running;
        caught = started.caught;
        running.send(SIGKILL);
        running.resume();
        const ToolRun killed = running.finish();
        if (!caught) {
            continue;
        }
        EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.err;
        ASSERT_TRUE(holds_a_copy(tmpdir.path())) << "the killed run left nothing to remove";

        const ToolRun next = tool({"info", "small.session", "--to", "1.3"});
        EXPECT_EQ(next.exit_code, 0) << next.err;
        EXPECT_EQ(folder_entries(tmpdir.path()), std::vector<std::string>())
            << "the next run left the killed run's folder, or its own";
    }
    EXPECT_TRUE(caught) << "no run was caught while it held its copy";
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"big.session", "small.session"}));
}

TEST_F(KilledInfoTest, FolderOfARunningRunIsLeftAlone) {
    bool caught = false;
    for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
        const Started started = start_and_catch_holding_a_copy();
        RunningTool& running = *started.running;
        caught = started.caught;
        std::vector<std::string> held;
        if (caught) {
            held = tool_folders(tmpdir.path());
            // Another run collects while the first one stands still, holding its copy.
            const ToolRun other = tool({"info", "small.session", "--to", "1.3"});
            EXPECT_EQ(other.exit_code, 0) << other.err;
            EXPECT_EQ(tool_folders(tmpdir.path()), held) << "the held folder was removed";
            EXPECT_TRUE(holds_a_copy(tmpdir.path()));
        }
        running.resume();
        const ToolRun first = running.finish();
        if (!caught) {
            continue;
        }
        ASSERT_EQ(first.exit_code, 0) << first.err;
        EXPECT_EQ(parse_json(first.out)["conversion"]["status"], "converted");
        EXPECT_EQ(folder_entries(tmpdir.path()), std::vector<std::string>());
    }
    EXPECT_TRUE(caught) << "no run was caught while it held its copy";
}

// Whether a folder of the tool's in in_tmpdir holds the library's temporary file: the trial's
// conversion is under way and its result not yet in place.
bool converting_in(const std::string& in_tmpdir) {
    for (const std::string& folder : tool_folders(in_tmpdir)) {
        if (!scratch_in(folder).empty()) {
            return true;
        }
    }
    return false;
}

// Ctrl-C during the trial of info --to cancels it: info says the answer is not known, exits with
// 130 and removes its folder. A trial that passed its last check for a cancel the moment the tool
// went on ends converted: that run did not test the cancel, and another is made.
TEST_F(KilledInfoTest, InterruptCancelsTheTrialAndRemovesItsFolder) {
    bool cancelled = false;
    for (int attempt = 0; attempt < kAttempts && !cancelled; ++attempt) {
        const auto [run, caught] = interrupt_when({"info", "big.session", "--to", "2.0"}, folder(),
                                                  [&] { return converting_in(tmpdir.path()); });
        if (!caught) {
            continue;
        }
        EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;
        EXPECT_EQ(folder_entries(tmpdir.path()), std::vector<std::string>());
        cancelled = !contains(run.out, "converts, version 1.3 -> 2.1");
        if (cancelled) {
            EXPECT_TRUE(
                contains(run.out, "\nconversion to 2.0: not known: the trial was cancelled\n"))
                << run.out;
        }
    }
    EXPECT_TRUE(cancelled) << "no run was caught in the middle of its trial";
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"big.session", "small.session"}));
}

}  // namespace
}  // namespace cli_test
