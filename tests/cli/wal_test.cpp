// Sessions held by another connection, and sessions in WAL mode: reading one leaves no -wal or
// -shm beside it, committed rows that are still in the -wal file reach the copy, a converted file
// comes without companions, and neither a destination nor an in-place session that another
// program holds open is replaced.
#include "cli/cli_fixture.h"

#include <sqlite3.h>

#include <memory>

namespace cli_test {
namespace {

using test_support::read_file;

class WalTest : public CliTest {};

struct DbCloser {
    void operator()(sqlite3* in_db) const { sqlite3_close(in_db); }
};

// A host holding the session open in WAL mode with one committed row not yet checkpointed.
std::unique_ptr<sqlite3, DbCloser> open_writer_with_pending_row(const std::string& in_path) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(in_path.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    EXPECT_EQ(sqlite3_exec(raw,
                           "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                           "INSERT INTO snapshot (id, number, name) VALUES (50, 500, 'late');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    return db;
}

TEST_F(WalTest, ReadingAndConvertingLeaveNoCompanionFiles) {
    const std::string source = sample("show.session", "2.0");
    test_support::exec_sql(source, "PRAGMA journal_mode = WAL;");
    ASSERT_EQ(folder_entries(folder()), (std::vector<std::string>{"show.session"}));
    const std::string bytes = read_file(source);

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", "show.session"},
          std::vector<std::string>{"info", "show.session", "--to", "1.3"},
          std::vector<std::string>{"convert", "show.session", "out.session", "--to", "1.3"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.exit_code, 0) << run.err;
    }
    EXPECT_TRUE(read_file(source) == bytes);
    EXPECT_EQ(folder_entries(folder()), (std::vector<std::string>{"out.session", "show.session"}));
    EXPECT_EQ(stored_version(path("out.session")), "1.3");
}

TEST_F(WalTest, RowsStillInTheWalFileReachThePreviewAndTheConversion) {
    const std::string source = sample("show.session", "1.3");
    const std::int64_t snapshots = test_support::query_int(source, "SELECT count(*) FROM snapshot");
    const auto writer = open_writer_with_pending_row(source);

    const ToolRun preview = tool({"info", "show.session", "--to", "2.0", "--json"});
    EXPECT_EQ(preview.exit_code, 0) << preview.err;
    const nlohmann::json info = parse_json(preview.out);
    for (const auto& rebuilt : info["conversion"]["rebuilds"]) {
        if (rebuilt["name"] == "snapshot") {
            EXPECT_EQ(rebuilt["rows_before"], snapshots + 1);
            EXPECT_EQ(rebuilt["rows_after"], snapshots + 1);
        }
    }

    const ToolRun run = tool({"convert", "show.session", "out.session", "--to", "2.0"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(test_support::file_exists(path("out.session") + suffix)) << suffix;
    }
    EXPECT_EQ(test_support::query_int(path("out.session"), "SELECT count(*) FROM snapshot"),
              snapshots + 1);
}

TEST_F(WalTest, DestinationHeldOpenByAnotherConnectionIsNotReplaced) {
    struct Case {
        std::string name;
        std::string holder_sql;  // run on the destination, and kept open during the conversion
    };
    const std::vector<Case> cases = {
        {"WAL reader", "PRAGMA journal_mode = WAL; SELECT count(*) FROM snapshot;"},
        {"writer in a transaction",
         "BEGIN IMMEDIATE; INSERT INTO snapshot (id, number) VALUES (60, 600);"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        test_support::build_sample_session(dir.file("show.session"), "1.3");
        const std::string dest = dir.file("held.session");
        test_support::build_sample_session(dest, "2.0");
        // Read before the holder starts: closing any descriptor of the file in this process
        // would drop the holder's POSIX locks.
        const test_support::DatabaseDump before = test_support::dump_database(dest);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(dest.c_str(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, DbCloser> holder(raw);
        ASSERT_EQ(sqlite3_exec(raw, c.holder_sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

        const ToolRun run = run_tool(
            {"convert", "show.session", "held.session", "--to", "2.0", "--force"}, dir.path());
        EXPECT_EQ(run.exit_code, 3);
        EXPECT_EQ(run.err,
                  "session-convert: cannot replace 'held.session': another program has it open; "
                  "close it there and try again (--verbose shows the library's diagnostic)\n");
        EXPECT_EQ(folder_entries(dir.path()).front(), "held.session");
        holder.reset();
        EXPECT_TRUE(test_support::dump_database(dest) == before)
            << "the held destination was changed";
    }
}

TEST_F(WalTest, InPlaceSessionHeldOpenByTheHostIsLeftAsItIs) {
    const std::string source = sample("show.session", "1.3");
    auto host = open_writer_with_pending_row(source);

    const ToolRun run = tool({"convert", "show.session", "--to", "2.0", "--in-place"});
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "session-convert: 'show.session' changed (or is open in another program) while it "
              "was being converted; it was left as it is: close it there and try again (--verbose "
              "shows the library's diagnostic)\n");
    // Read once the host is gone: closing a descriptor of the file here would drop its locks.
    host.reset();
    EXPECT_EQ(stored_version(source), "1.3");
    EXPECT_EQ(test_support::query_int(source, "SELECT count(*) FROM snapshot WHERE id = 50"), 1)
        << "the host's committed row is gone";
    // Nothing of the conversion is left: only the session, with its -wal and -shm.
    for (const std::string& name : folder_entries(folder())) {
        EXPECT_EQ(name.rfind("show.session", 0), 0u) << name;
    }

    // Closed there, the same command converts it.
    const ToolRun again = tool({"convert", "show.session", "--to", "2.0", "--in-place"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(stored_version(source), "2.1");
    EXPECT_EQ(test_support::query_int(source, "SELECT count(*) FROM snapshot WHERE id = 50"), 1);
}

}  // namespace
}  // namespace cli_test
