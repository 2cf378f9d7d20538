// The faults the tool had when it worked out again what the library knows, each run against the
// installed binary: the session's own application type when the tool could not read the source
// first, "file:" names, long names, closed standard descriptors, names that are not UTF-8 or hold
// control characters, outputs that are each other's companions, the file size limit, FIFOs and
// devices, and output that cannot be written. (Interrupts: interference_test.cpp.)
#include "cli/cli_fixture.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <regex>

namespace cli_test {
namespace {

using test_support::read_file;

// The tests share one pattern: put files in folder(), run the tool there, then check its exit
// code, its two output streams and what the folder holds afterwards. The helpers here serve
// several of them.
class FaultTest : public CliTest {
  protected:
    // The folder's entries whose names start with '.': the tool's temporary files.
    std::vector<std::string> hidden_entries(const std::string& in_folder) {
        std::vector<std::string> hidden;
        for (const std::string& name : folder_entries(in_folder)) {
            // A dot inside a name does not count: "out.session" is left out. Callers compare the
            // result with an empty vector, so a failing check prints the names that stayed behind.
            if (name[0] == '.') {
                hidden.push_back(name);
            }
        }
        return hidden;
    }

    // show.session, a 1.3 session in WAL mode with its fifth snapshot only in show.session-wal
    // and no -shm file.
    void make_show_session_with_pending_wal();

    // The row count that info's JSON gives for table snapshot; -1 when it gives none.
    static int snapshot_rows(const nlohmann::json& in_info) {
        // in_info must hold "tables", and each entry a "name": operator[] on a const json does not
        // add a missing key, and asking for one is undefined behaviour.
        for (const auto& table : in_info["tables"]) {
            if (table["name"] == "snapshot") {
                // A count that is null or text also becomes -1, so the caller's comparison with 5
                // fails plainly instead of get<int>() throwing.
                return table["rows"].is_number() ? table["rows"].get<int>() : -1;
            }
        }
        return -1;
    }
};

// Lets a unique_ptr own a SQLite connection, so that it is closed on each way out of the function,
// a failed ASSERT included.
struct DbCloser {
    void operator()(sqlite3* in_db) const { sqlite3_close(in_db); }
};

// in_copy and in_copy-wal as a host in WAL mode leaves them when it stops without a checkpoint:
// the last commit, in_sql, only in the -wal file, and no -shm file.
void copy_with_pending_wal(const std::string& in_source, const std::string& in_sql,
                           const std::string& in_copy) {
    sqlite3* raw = nullptr;
    // The ASSERT macros return from the function they stand in, so this helper has to return void,
    // and a failure here ends the helper but not the test that called it.
    ASSERT_EQ(sqlite3_open(in_source.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    // WAL mode is stored in the database file, so the copy is opened in that mode too. With
    // automatic checkpoints off, the commit of in_sql is not moved into the main file before the
    // copies are made.
    const std::string sql = "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; " + in_sql;
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Both copies must be made while db is still open: closing the last connection checkpoints the
    // -wal file into the main file and deletes it. An existing in_copy makes copy_file throw.
    std::filesystem::copy_file(in_source, in_copy);
    // SQLite finds the -wal file by name alone, so the copy's name must be exactly the new
    // database name plus "-wal".
    std::filesystem::copy_file(in_source + "-wal", in_copy + "-wal");
}

void FaultTest::make_show_session_with_pending_wal() {
    // The host's session is built in a directory of its own, so its -wal and -shm files never
    // appear in folder(), whose exact entries the tests compare.
    const test_support::TempDir host;
    const std::string source = host.file("host.session");
    test_support::build_sample_session(source, "1.3");
    // The new row makes five snapshots. A reader that ignores the -wal file would count four,
    // which is how the tests tell the two apart.
    copy_with_pending_wal(source, "INSERT INTO snapshot (id, number) VALUES (90, 900);",
                          path("show.session"));
}

TEST_F(FaultTest, ApplicationTypeIsTheSessionsOwnEvenWhenItsLatestRowsAreInTheWal) {
    // A 1.3 session whose info row says 0 in the main file and 5 in its -wal file, as a host
    // that stopped without a checkpoint leaves it: only a reader of the -wal sees the 5.
    const std::string source = sample("host.session", "1.3");
    copy_with_pending_wal(source, "UPDATE info SET application_type = 5;", path("copy.session"));
    // Both commands read the same copy.session, so batch works on whatever convert left of it and
    // of its -wal file.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"convert", "copy.session", "out.session", "--to", "2.0"},
          std::vector<std::string>{"batch", "--to", "2.0", "--out-dir", "batch", "copy.session"}}) {
        SCOPED_TRACE(command.front());
        const ToolRun run = tool(command);
        // Fatal, because the queries after the loop need both outputs to exist.
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    // The outputs must hold 1, which is neither the 0 of the main file nor the 5 of the -wal file.
    EXPECT_EQ(test_support::query_int(path("out.session"), "SELECT application_type FROM info"), 1);
    EXPECT_EQ(
        test_support::query_int(path("batch/copy.session"), "SELECT application_type FROM info"),
        1);
}

TEST_F(FaultTest, InfoLeavesNoShmBesideAWalSourceThatNoProgramHasOpen) {
    make_show_session_with_pending_wal();
    // Both files are read before the first run, so the comparison at the end covers the two runs
    // together.
    const std::string bytes = read_file(path("show.session"));
    const std::string wal_bytes = read_file(path("show.session-wal"));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", "show.session", "--json"},
          std::vector<std::string>{"info", "show.session", "--to", "2.0", "--json"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ToolRun run = tool(arguments);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(snapshot_rows(parse_json(run.out)), 5)
            << "the row only in the -wal file was not read";
        // The exact list checks two things: no -shm file was left, and the -wal file is still
        // there, although an ordinary last close in WAL mode would have removed it.
        EXPECT_EQ(folder_entries(folder()),
                  (std::vector<std::string>{"show.session", "show.session-wal"}));
    }
    // EXPECT_TRUE on the comparison, unlike EXPECT_EQ, does not print the binary contents of both
    // files when it fails.
    EXPECT_TRUE(read_file(path("show.session")) == bytes);
    EXPECT_TRUE(read_file(path("show.session-wal")) == wal_bytes);
}

TEST_F(FaultTest, InfoReadsAWalSourceInAFolderItCannotWriteTo) {
    // Without a -shm file and without the right to make one: the rows only in the -wal file
    // are read all the same, and nothing is added.
    make_show_session_with_pending_wal();
    for (const char* name : {"show.session", "show.session-wal"}) {
        test_support::make_world_accessible(path(name), false);
    }
    test_support::make_world_accessible(folder(), false);
    RunSetup setup;
    // Permission bits do not stop root, so a test run as root would prove nothing unless the tool
    // itself runs without privileges.
    setup.unprivileged = true;
    const ToolRun run = run_tool_with({"info", "show.session", "--json"}, folder(), setup);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(snapshot_rows(parse_json(run.out)), 5)
        << "the row only in the -wal file was not read";
    // The whole object is compared, so an additional key beside major and minor would fail as well
    // as a wrong number.
    EXPECT_EQ(parse_json(run.out)["schema_version"],
              nlohmann::json::parse(R"({"major": 1, "minor": 3})"));
    EXPECT_EQ(folder_entries(folder()),
              (std::vector<std::string>{"show.session", "show.session-wal"}));
}

TEST_F(FaultTest, NamesStartingWithFileColonArePlainNames) {
    // SQLite can read a name that starts with "file:" as a URI and would then open "show.session".
    // No file of that name exists here, so such a reading cannot pass unnoticed.
    sample("file:show.session", "1.3");
    const ToolRun info = tool({"info", "file:show.session", "--json"});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(parse_json(info.out)["schema_version"],
              nlohmann::json::parse(R"({"major": 1, "minor": 3})"));

    const ToolRun run = tool({"convert", "file:show.session", "file:out.session", "--to", "2.0"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Asking for 2.0 takes a 1.3 session to 2.1, and both the message and the stored version must
    // say so.
    EXPECT_TRUE(contains(run.out, "version 1.3 -> 2.1")) << run.out;
    EXPECT_EQ(stored_version(path("file:out.session")), "2.1");
    // If the destination were taken as a URI, the result would be called "out.session". The exact
    // list rules that out, along with leftover temporary files.
    EXPECT_EQ(folder_entries(folder()),
              (std::vector<std::string>{"file:out.session", "file:show.session"}));
}

// A name works as long as SQLite's journal beside it ("-journal", 8 more bytes) fits the
// folder's 255; a longer one is refused before anything is made.
TEST_F(FaultTest, DestinationNamesWorkWhileTheirJournalNameFits) {
    sample("show.session", "1.3");
    // The limit lies between 247 and 248: 247 + 8 = 255 still fits, 248 + 8 = 256 does not. A name
    // of 255 is valid by itself, but its journal would need 263.
    for (const std::size_t length : {225u, 240u, 247u, 248u, 255u}) {
        SCOPED_TRACE(length);
        // ".session" has 8 characters, so the padding is length - 8: for 247 it is 239 times 'd'
        // and the whole name is 247 long.
        const std::string name = std::string(length - 8, 'd') + ".session";
        const ToolRun run = tool({"convert", "show.session", name, "--to", "2.0"});
        if (length <= 247) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(stored_version(path(name)), "2.1");
        } else {
            EXPECT_EQ(run.exit_code, 3) << run.err;
            EXPECT_TRUE(contains(run.err, "too long")) << run.err;
            EXPECT_FALSE(test_support::file_exists(path(name)));
        }
        // Checked for accepted and refused names alike: neither a finished conversion nor a
        // refusal may leave a temporary file.
        EXPECT_EQ(hidden_entries(folder()), std::vector<std::string>());
    }
}

// open() returns the lowest free descriptor. With descriptor 1 closed, the first file the tool
// opens could become its standard output, and the summary would be written into a session.
TEST_F(FaultTest, ClosedStandardDescriptorsAreNotTakenForFiles) {
    sample("a.session", "1.3");
    sample("b.session", "2.0");
    for (const int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(closed);
        RunSetup setup;
        setup.closed_descriptors = {closed};
        // Each pass gets its own folder, out0, out1 or out2, so no pass meets the outputs of an
        // earlier one.
        const std::string out = "out" + std::to_string(closed);
        const ToolRun run = run_tool_with(
            {"batch", "--to", "2.0", "--out-dir", out, "a.session", "b.session"}, folder(), setup);
        // A closed standard output is /dev/null for the tool: nothing to report.
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(stored_version(path(out + "/a.session")), "2.1");
        // b.session is at 2.0 already and stays there, while a.session goes from 1.3 to 2.1. The
        // summary below still counts both as converted.
        EXPECT_EQ(stored_version(path(out + "/b.session")), "2.0");
        // With standard output closed there is no summary to read, so the exit code and the stored
        // versions are the whole check.
        if (closed != STDOUT_FILENO) {
            EXPECT_TRUE(contains(run.out, "2 files: 2 converted, 0 skipped, 0 failed")) << run.out;
        }
    }
}

// In text, names are shown escaped; in JSON they are the names themselves (with U+FFFD for bytes
// that are not UTF-8, whose name also comes in hex).
TEST_F(FaultTest, NamesThatAreNotUtf8OrHoldControlCharactersAreShownEscaped) {
    struct Case {
        std::string name;
        std::string shown;
        std::string in_json;
    };
    const std::vector<Case> cases = {
        {"bad\xff.session", "bad\\xFF.session", "bad\xef\xbf\xbd.session"},
        {"two\nlines.session", "two\\x0Alines.session", "two\nlines.session"},
        {"back\\slash.session", "back\\\\slash.session", "back\\slash.session"},
        {"esc\x1b[2J.session", "esc\\x1B[2J.session", "esc\x1b[2J.session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        test_support::TempDir dir;
        test_support::build_sample_session(dir.file(c.name), "1.3");

        const ToolRun json =
            run_tool({"convert", c.name, "out.session", "--to", "2.0", "--json"}, dir.path());
        EXPECT_EQ(json.exit_code, 0) << json.err;
        EXPECT_EQ(parse_json(json.out)["source"], c.in_json);

        const ToolRun batch =
            run_tool({"batch", "--to", "2.0", "--out-dir", "out", "--json", c.name}, dir.path());
        EXPECT_EQ(batch.exit_code, 0) << batch.err;
        ASSERT_EQ(lines_of(batch.out).size(), 2u) << batch.out;
        EXPECT_EQ(parse_json(lines_of(batch.out)[0])["source"], c.in_json);

        // Text: the file's row and the summary each stay one line.
        const ToolRun text = run_tool(
            {"batch", "--to", "2.0", "--out-dir", "text", "--verbose", c.name}, dir.path());
        EXPECT_EQ(text.exit_code, 0) << text.err;
        const std::vector<std::string> summary = lines_of(text.out);
        ASSERT_EQ(summary.size(), 2u) << text.out;
        EXPECT_EQ(summary[0].rfind("  " + c.shown + "  converted", 0), 0u) << summary[0];

        const ToolRun info = run_tool({"info", c.name}, dir.path());
        EXPECT_EQ(info.exit_code, 0) << info.err;
        EXPECT_EQ(lines_of(info.out).front(), c.shown);
    }
}

// Escaped in text; in JSON the name itself, and its bytes in hex where it is not UTF-8.
TEST_F(FaultTest, TablesWithOddNamesAreShownEscapedByInfo) {
    const std::string session = sample("show.session", "1.3");
    test_support::exec_sql(session, "CREATE TABLE \"odd\nname\xfe\" ( x integer );");
    const ToolRun text = tool({"info", "show.session"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "    odd\\x0Aname\\xFE ")) << text.out;
    const ToolRun json = tool({"info", "show.session", "--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    bool found = false;
    const nlohmann::json tables = parse_json(json.out)["tables"];
    for (const auto& table : tables) {
        found = found || (table["name"] == "odd\nname\xef\xbf\xbd" &&
                          table["name_hex"] == "6f64640a6e616d65fe");
    }
    EXPECT_TRUE(found) << json.out;
}

// Outputs keep their input's file name, so b/x.session-wal would become out/x.session-wal, the
// very file SQLite uses beside out/x.session. Separate input folders keep the sources themselves
// from being companions.
TEST_F(FaultTest, BatchRefusesOutputsThatAreEachOthersCompanions) {
    std::filesystem::create_directories(path("a"));
    std::filesystem::create_directories(path("b"));
    sample("a/x.session", "1.3");
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        const std::string companion = std::string("b/x.session") + suffix;
        sample(companion, "1.3");
        const ToolRun run =
            tool({"batch", "--to", "2.0", "--out-dir", "out", "a/x.session", companion});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(
            contains(run.err, "is SQLite's " + std::string(suffix) + " name for 'out/x.session'"))
            << run.err;
        // The refusal must come before the output folder is made. It also means that the next
        // suffix starts without one.
        EXPECT_FALSE(std::filesystem::exists(path("out")));
        std::filesystem::remove(path(companion));
    }
}

TEST_F(FaultTest, FileSizeLimitIsAnOrdinaryErrorThatLeavesNothingBehind) {
    const std::string source = sample("show.session", "1.3");
    const long long size = static_cast<long long>(std::filesystem::file_size(source));
    RunSetup setup;
    // Half the source's size lets the tool start writing but not finish a converted copy. The
    // source can still be read, as the limit applies to writing.
    setup.file_size_limit = size / 2;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"convert", "show.session", "out.session", "--to", "2.0"},
          std::vector<std::string>{"batch", "--to", "2.0", "--out-dir", "out", "show.session"}}) {
        SCOPED_TRACE(command.front());
        const std::string bytes = read_file(source);
        const ToolRun run = run_tool_with(command, folder(), setup);
        // Killed by SIGXFSZ would be 128 + 25.
        EXPECT_EQ(run.exit_code, command.front() == "convert" ? 3 : 1) << run.err;
        // This is the system's text for EFBIG, the error a write gives at the limit when SIGXFSZ
        // does not end the process. Joining both streams accepts the message in either.
        EXPECT_TRUE(contains(run.err + run.out, "File too large")) << run.err << run.out;
        EXPECT_EQ(hidden_entries(folder()), std::vector<std::string>());
        if (command.front() == "batch") {
            // The output folder itself may stay, but it must be empty: no partial output and no
            // temporary file.
            EXPECT_EQ(folder_entries(path("out")), std::vector<std::string>());
        } else {
            EXPECT_FALSE(test_support::file_exists(path("out.session")));
        }
        EXPECT_TRUE(read_file(source) == bytes);
    }
}

TEST_F(FaultTest, FifosAndDevicesAreRefusedPromptlyAlsoWithForce) {
    sample("show.session", "1.3");
    // Opening a FIFO for reading blocks until a writer comes, and none ever does here. A tool that
    // opened it before checking its type would hang the test.
    ASSERT_EQ(::mkfifo(path("pipe.session").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/null", path("null.session").c_str()), 0);
    // Reading /dev/zero never reaches an end, so this source too has to be refused by its type and
    // not by its contents.
    ASSERT_EQ(::symlink("/dev/zero", path("zero.session").c_str()), 0);
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string message;
    };
    // A refused source gives 3 for convert and info, a refused destination gives 1 even with
    // --force, and batch gives 1. The info run on show.session is the one case that must succeed.
    const std::vector<Case> cases = {
        {{"convert", "pipe.session", "out.session", "--to", "2.0"}, 3, "'pipe.session' is a FIFO"},
        {{"convert", "zero.session", "out.session", "--to", "2.0"},
         3,
         "'zero.session' is a device"},
        {{"convert", "show.session", "pipe.session", "--to", "2.0", "--force"},
         1,
         "'pipe.session' is a FIFO"},
        {{"convert", "show.session", "null.session", "--to", "2.0", "--force"},
         1,
         "'null.session' is a device"},
        {{"info", "pipe.session"}, 3, "'pipe.session' is a FIFO"},
        {{"info", "show.session", "--to", "2.0", "--json"}, 0, ""},
        {{"batch", "--to", "2.0", "--out-dir", "out", "pipe.session", "zero.session"},
         1,
         "'pipe.session' is a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_TRUE(contains(run.err + run.out, c.message)) << run.err << run.out;
    }
    struct stat status;
    // lstat looks at the entry itself. stat would follow null.session to the device and could not
    // show whether --force had replaced the link with a regular file.
    ASSERT_EQ(::lstat(path("pipe.session").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    ASSERT_EQ(::lstat(path("null.session").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(hidden_entries(folder()), std::vector<std::string>());
}

// A folder the user may not write in is named, once: a conversion into it says so, and a batch
// refuses it before it starts, whatever the number of files.
TEST_F(FaultTest, ReadOnlyOutputFolderIsNamedOnceUpFront) {
    sample("a.session", "1.3");
    sample("b.session", "1.3");
    std::filesystem::create_directory(path("ro"));
    test_support::make_world_accessible(folder(), false);
    test_support::make_world_accessible(path("a.session"), false);
    test_support::make_world_accessible(path("b.session"), false);
    test_support::make_world_accessible(path("ro"), false);
    const std::string named =
        "session-convert: cannot write in 'ro/': Permission denied; check the folder's permissions";
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"convert", "a.session", "ro/out.session", "--to", "2.0"},
         named + " (--verbose shows the library's diagnostic)\n"},
        {{"batch", "--to", "2.0", "--out-dir", "ro", "a.session", "b.session"},
         named + "\nsession-convert: nothing was converted\n"},
        {{"batch", "--to", "2.0", "--out-dir", "ro/", "-q", "a.session", "b.session"},
         named + "\nsession-convert: nothing was converted\n"},
    };
    RunSetup setup;
    setup.unprivileged = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ToolRun run = run_tool_with(c.arguments, folder(), setup);
        EXPECT_EQ(run.exit_code, 3);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(folder_entries(path("ro")), std::vector<std::string>());
    }
}

// A full volume under standard output is an error (exit 3). A pipe whose reader has gone ends the
// tool as it ends coreutils' `seq 1000000 | head -1`: by SIGPIPE (141 in a shell), nothing on
// standard error; the work was done, each result whole in place, nothing left beside it.
TEST_F(FaultTest, OutputThatCannotBeWrittenIsAnErrorAndAClosedPipeEndsQuietly) {
    sample("show.session", "1.3");
    struct Case {
        std::string name;
        RunSetup setup;
        int exit_code;
    };
    RunSetup full;
    full.stdout_path = "/dev/full";
    RunSetup broken_pipe;
    broken_pipe.stdout_broken_pipe = true;
    int index = 0;
    for (const Case& c : {Case{"/dev/full", full, 3}, Case{"closed pipe", broken_pipe, 141}}) {
        SCOPED_TRACE(c.name);
        const std::string out = "out" + std::to_string(index++);
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"info", "show.session"},
              std::vector<std::string>{"convert", "show.session", out + ".session", "--to", "2.0"},
              std::vector<std::string>{"batch", "--to", "2.0", "--out-dir", out, "--json",
                                       "show.session"}}) {
            SCOPED_TRACE(command.front());
            const ToolRun run = run_tool_with(command, folder(), c.setup);
            EXPECT_EQ(run.exit_code, c.exit_code);
            if (c.exit_code == 3) {
                EXPECT_TRUE(contains(run.err, "session-convert: cannot write the output"))
                    << run.err;
            } else {
                EXPECT_EQ(run.err, "");
            }
        }
        EXPECT_EQ(stored_version(path(out + ".session")), "2.1");
        EXPECT_EQ(folder_entries(path(out)), std::vector<std::string>{"show.session"});
        EXPECT_EQ(stored_version(path(out + "/show.session")), "2.1");
        EXPECT_EQ(hidden_entries(folder()), std::vector<std::string>());
        EXPECT_EQ(hidden_entries(path(out)), std::vector<std::string>());
    }
}

TEST_F(FaultTest, InfoToListsWhatTheHostAddedThatTheConversionLoses) {
    const std::string session = sample("show.session", "1.3");
    // The additions cover both outcomes. Those on snapshot, plug and plug_scope are affected by
    // the conversion, while host_notes, its index and host_all_notes depend only on the host's own
    // table and must appear in neither list.
    test_support::exec_sql(session,
                           "CREATE INDEX host_snapshot_number ON snapshot (number);"
                           "CREATE TRIGGER host_plug_added AFTER INSERT ON plug BEGIN SELECT 1; "
                           "END;"
                           "CREATE VIEW host_scopes AS SELECT * FROM plug_scope;"
                           "CREATE VIEW host_snapshot_scopes AS SELECT scope_id FROM snapshot;"
                           "CREATE TABLE host_notes ( id integer primary key, text text );"
                           "CREATE INDEX host_notes_text ON host_notes (text);"
                           "CREATE VIEW host_all_notes AS SELECT * FROM host_notes;");
    const ToolRun json = tool({"info", "show.session", "--to", "2.0", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    // JSON arrays compare in order, so the expected list also fixes the order of the entries:
    // indexes before the trigger, and the indexes by name.
    const nlohmann::json conversion = parse_json(json.out)["conversion"];
    // Only what stands on a table that is still there after: the indexes of a dropped table
    // (plug_scope's) are no loss of their own. The 1.3 layout's idx_snapshot is one too: the
    // upgrade does not make it again.
    EXPECT_EQ(conversion["loses"], nlohmann::json::parse(R"([
                  {"type": "index", "name": "host_snapshot_number", "table": "snapshot"},
                  {"type": "index", "name": "idx_snapshot", "table": "snapshot"},
                  {"type": "trigger", "name": "host_plug_added", "table": "plug"}])"));
    std::vector<std::string> broken;
    for (const auto& view : conversion["breaks_views"]) {
        broken.push_back(view["name"]);
        EXPECT_EQ(view["type"], "view");
        // The wording of the reason is left open; it only has to be there.
        EXPECT_FALSE(view["reason"].get<std::string>().empty());
    }
    EXPECT_EQ(broken, (std::vector<std::string>{"host_scopes", "host_snapshot_scopes"}));

    const ToolRun text = tool({"info", "show.session", "--to", "2.0"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    // The newline after "plug" is part of the match, so a further loss at the end of the line
    // would fail.
    EXPECT_TRUE(contains(text.out,
                         "  loses:            index host_snapshot_number on snapshot, "
                         "index idx_snapshot on snapshot, trigger host_plug_added on "
                         "plug\n"))
        << text.out;
    // The reasons in parentheses are matched by pattern. '.' does not match a newline, so both
    // views must stand on the same line.
    EXPECT_TRUE(std::regex_search(text.out, std::regex("  breaks: +view host_scopes \\(.*\\), "
                                                       "view host_snapshot_scopes \\(")))
        << text.out;
    // With --to, info only reports on the conversion: after both runs the folder holds nothing but
    // the source.
    EXPECT_EQ(folder_entries(folder()), std::vector<std::string>{"show.session"});
}

}  // namespace
}  // namespace cli_test
