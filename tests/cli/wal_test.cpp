// Sessions in WAL mode: reading one leaves no -wal or -shm beside it, committed rows that are
// still in the -wal file reach the copy, and a converted file comes without companions.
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
    EXPECT_EQ(read_file(source), bytes);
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

}  // namespace
}  // namespace cli_test
