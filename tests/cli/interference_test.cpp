// What happens to a conversion in progress when something else acts: a destination that another
// program creates meanwhile, a host that commits to a session being converted in place, Ctrl-C,
// and the tool killed outright. The tool is paused (SIGSTOP) at the moment that matters, found by
// watching the library's temporary file in the folder, so that each case is reached on purpose
// and not by luck of timing; a run that ends before that moment is tried again.
#include "cli/cli_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// Runs that end before the moment a case needs are tried again, this many times at most.
constexpr int kAttempts = 5;

struct DbCloser {
    void operator()(sqlite3* in_db) const { sqlite3_close(in_db); }
};

// A 1.3 session of several megabytes, so that the copy and the step take long enough to be
// caught in the middle.
void build_large_session(const std::string& in_path) {
    test_support::build_sample_session(in_path, "1.3");
    test_support::add_snapshots(in_path, 30099);
}

std::int64_t size_of(const std::string& in_path) {
    std::error_code error;
    const auto size = fs::file_size(in_path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

ino_t inode_of(const std::string& in_path) {
    struct stat status {};
    return ::stat(in_path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class InterferenceTest : public CliTest {
  protected:
    void SetUp() override {
        m_template = m_templates.file("big.session");
        build_large_session(m_template);
        m_snapshots = test_support::query_int(m_template, "SELECT count(*) FROM snapshot");
    }

    // A fresh copy of the large session in the test's folder.
    std::string large_session(const std::string& in_name) {
        fs::copy_file(m_template, path(in_name), fs::copy_options::overwrite_existing);
        return path(in_name);
    }

    test_support::TempDir m_templates;
    std::string m_template;
    std::int64_t m_snapshots = 0;
};

TEST_F(InterferenceTest, DestinationCreatedDuringTheConversionIsNotReplacedWithoutForce) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string destination;
        int exit_code;
        std::string expected;  // part of what the tool says about the file
    };
    const std::vector<Case> cases = {
        {"convert",
         {"convert", "big.session", "out.session", "--to", "2.0"},
         "out.session",
         1,
         "session-convert: 'out.session' exists; add --force to replace it (--verbose shows the "
         "library's diagnostic)\n"},
        {"batch",
         {"batch", "--to", "2.0", "--out-dir", "out", "big.session"},
         "out/big.session",
         0,
         "skipped:\n  big.session  'out/big.session' exists; add --force to replace it\n"},
    };
    large_session("big.session");
    fs::create_directory(path("out"));
    const std::string theirs = "another program's file\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = path(c.destination);
        const std::string destination_folder = fs::path(destination).parent_path().string();
        bool caught = false;
        for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
            fs::remove(destination);
            RunningTool running(c.arguments, folder());
            const bool seen =
                watch_until(running, [&] { return !scratch_in(destination_folder).empty(); });
            // Paused with its temporary file there and the name still free: the result is not in
            // place yet, and the name is taken now.
            if (seen && running.pause() && !scratch_in(destination_folder).empty()) {
                const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd >= 0) {
                    caught = ::write(fd, theirs.data(), theirs.size()) ==
                             static_cast<ssize_t>(theirs.size());
                    ::close(fd);
                }
            }
            running.resume();
            const ToolRun run = running.finish();
            if (!caught) {
                EXPECT_EQ(run.exit_code, 0) << run.err;
                continue;
            }
            EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
            EXPECT_TRUE(contains(run.out + run.err, c.expected)) << run.out << run.err;
            EXPECT_EQ(read_file(destination), theirs) << "the other program's file was replaced";
            EXPECT_EQ(scratch_files(destination_folder), std::vector<std::string>());
        }
        EXPECT_TRUE(caught) << "no run lasted long enough to create the destination meanwhile";
    }
    EXPECT_EQ(stored_version(path("big.session")), "1.3");
}

TEST_F(InterferenceTest, InPlaceConversionGivesWayToAHostThatCommitsMeanwhile) {
    bool caught = false;
    for (int attempt = 0; attempt < kAttempts && !caught; ++attempt) {
        const std::string session = large_session("show.session");
        const std::int64_t size = size_of(session);
        RunningTool running({"convert", "show.session", "--to", "2.0", "--in-place"}, folder());
        // Once the copy is whole, the host commits a row; while the library holds the session
        // locked the host's commit is refused, and the tool goes on a little.
        while (!caught && watch_until(running, [&] {
            const std::string scratch = scratch_in(folder());
            return !scratch.empty() && size_of(scratch) >= size;
        })) {
            if (!running.pause()) {
                break;
            }
            if (scratch_in(folder()).empty()) {
                running.resume();
                break;
            }
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(session.c_str(), &raw), SQLITE_OK);
            std::unique_ptr<sqlite3, DbCloser> host(raw);
            caught = sqlite3_exec(raw,
                                  "INSERT INTO snapshot (id, number, name) "
                                  "VALUES (900000, 9000000, 'host');",
                                  nullptr, nullptr, nullptr) == SQLITE_OK;
            host.reset();
            running.resume();
            if (!caught) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        running.resume();
        const ToolRun run = running.finish();
        if (!caught) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            continue;
        }
        EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
        EXPECT_EQ(run.err,
                  "session-convert: 'show.session' changed (or is open in another program) "
                  "while it was being converted; it was left as it is: close it there and try "
                  "again (--verbose shows the library's diagnostic)\n");
        EXPECT_EQ(stored_version(session), "1.3");
        EXPECT_EQ(test_support::query_int(session,
                                          "SELECT count(*) FROM snapshot WHERE name = "
                                          "'host'"),
                  1)
            << "the host's committed row is gone";
        EXPECT_EQ(integrity_of(session), "ok");
        EXPECT_EQ(scratch_files(folder()), std::vector<std::string>());
    }
    EXPECT_TRUE(caught) << "no run lasted long enough for the host to commit meanwhile";
}

TEST_F(InterferenceTest, KilledInPlaceConversionLeavesTheSessionWholeUnderItsName) {
    // Where the tool is killed, each found by what the library's files show; the tool is paused
    // there first, so that the kill lands at that point and nowhere later.
    struct Point {
        std::string name;
        std::function<bool(const std::string& in_session, std::int64_t in_size, ino_t in_inode)>
            reached;
        // Whether some run must be caught there (some moments are too short to count on).
        bool required;
    };
    const auto scratch_size = [this] { return size_of(scratch_in(folder())); };
    const std::vector<Point> points = {
        {"temporary file made",
         [this](const std::string&, std::int64_t, ino_t) { return !scratch_in(folder()).empty(); },
         true},
        {"copy whole, step not begun",
         [&](const std::string&, std::int64_t in_size, ino_t) { return scratch_size() == in_size; },
         false},
        // The copy is converted without a journal: the step's new pages make it grow.
        {"step under way",
         [&](const std::string&, std::int64_t in_size, ino_t) { return scratch_size() > in_size; },
         true},
        {"result in place",
         [](const std::string& in_session, std::int64_t, ino_t in_inode) {
             const ino_t now = inode_of(in_session);
             return now != 0 && now != in_inode;
         },
         false},
    };
    for (const Point& point : points) {
        SCOPED_TRACE(point.name);
        bool killed_there = false;
        for (int attempt = 0; attempt < kAttempts && !killed_there; ++attempt) {
            const std::string session = large_session("show.session");
            const std::int64_t size = size_of(session);
            const ino_t inode = inode_of(session);
            RunningTool running({"convert", "show.session", "--to", "2.0", "--in-place"}, folder());
            const auto reached = [&] { return point.reached(session, size, inode); };
            killed_there = watch_until(running, reached) && running.pause() && reached();
            running.send(SIGKILL);
            running.resume();
            const ToolRun run = running.finish();
            if (killed_there) {
                EXPECT_EQ(run.exit_code, 128 + SIGKILL) << run.err;
            }

            ASSERT_TRUE(test_support::file_exists(session));
            EXPECT_EQ(integrity_of(session), "ok");
            const std::string version = stored_version(session);
            EXPECT_TRUE(version == "1.3" || version == "2.1") << version;
            EXPECT_EQ(test_support::query_int(session, "SELECT count(*) FROM snapshot"),
                      m_snapshots);

            // The next conversion in the folder converts, and takes away what the killed one
            // left.
            const ToolRun next = tool({"convert", "show.session", "next.session", "--to", "2.0"});
            EXPECT_EQ(next.exit_code, 0) << next.err;
            EXPECT_EQ(scratch_files(folder()), std::vector<std::string>());
            fs::remove(path("next.session"));
        }
        if (point.required) {
            EXPECT_TRUE(killed_there) << "no run was caught at this point";
        }
    }
}

// Ctrl-C while the library converts: the call in flight is cancelled through its progress
// callback, and DEST is as it was (missing, another session, or SOURCE itself in place). The
// signal is sent while the tool is stopped with its temporary file still there, so that it is
// pending before the result takes DEST's name. A conversion that passed its last check for a
// cancel the moment the tool went on, before its signal thread had read the signal, ends
// converted: that run did not test the cancel, and another is made.
TEST_F(InterferenceTest, InterruptDuringAConversionCancelsItAndLeavesDestAsItWas) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        // What stands at DEST before: nothing, or another session.
        bool existing;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a new DEST",
         {"convert", "big.session", "out.session", "--to", "2.0"},
         false,
         "session-convert: the conversion of 'big.session' was cancelled; nothing was written to "
         "'out.session'\n"},
        {"an existing DEST, forced",
         {"convert", "big.session", "out.session", "--to", "2.0", "--force"},
         true,
         "session-convert: the conversion of 'big.session' was cancelled; nothing was written to "
         "'out.session'\n"},
        {"in place",
         {"convert", "big.session", "--to", "2.0", "--in-place"},
         false,
         "session-convert: the conversion of 'big.session' was cancelled; the file is "
         "unchanged\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool in_place = c.arguments.back() == "--in-place";
        bool cancelled = false;
        for (int attempt = 0; attempt < kAttempts && !cancelled; ++attempt) {
            const std::string source = large_session("big.session");
            const std::string destination = in_place ? source : path("out.session");
            fs::remove(path("out.session"));
            if (c.existing) {
                sample("out.session", "2.0");
            }
            // Nothing for a DEST that does not exist.
            const auto content = [&] {
                return test_support::file_exists(destination)
                           ? std::optional<std::string>(read_file(destination))
                           : std::nullopt;
            };
            const std::optional<std::string> before = content();
            const auto [run, caught] = interrupt_when(
                c.arguments, folder(), [&] { return !scratch_in(folder()).empty(); });
            if (!caught) {
                continue;
            }
            EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;
            EXPECT_EQ(scratch_files(folder()), std::vector<std::string>());
            cancelled = run.out.empty();
            if (!cancelled) {
                EXPECT_TRUE(contains(run.out, "converted 'big.session'")) << run.out << run.err;
                continue;
            }
            EXPECT_EQ(run.err, c.message);
            EXPECT_TRUE(content() == before) << "DEST is not as it was";
            EXPECT_EQ(folder_entries(folder()),
                      c.existing ? std::vector<std::string>({"big.session", "out.session"})
                                 : std::vector<std::string>({"big.session"}));
        }
        EXPECT_TRUE(cancelled) << "no run was caught in the middle of its conversion";
    }
}

class BatchInterruptTest : public CliTest {
  protected:
    // kFiles copies of a small session, and the batch's arguments for them.
    std::vector<std::string> batch_of_copies() {
        const std::string first = sample("s000.session", "1.3");
        std::vector<std::string> arguments = {"batch", "--to", "2.0", "--out-dir",
                                              "out",   "-j",   "2"};
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "s" + std::to_string(1000 + i) + ".session";
            fs::copy_file(first, path(name));
            arguments.push_back(name);
        }
        return arguments;
    }

    // Every session in out/ is a whole converted one.
    void expect_whole_outputs() {
        for (const std::string& name : folder_entries(path("out"))) {
            if (name.rfind(kScratchPrefix, 0) == 0) {
                continue;
            }
            EXPECT_EQ(stored_version(path("out/" + name)), "2.1") << name;
            EXPECT_EQ(integrity_of(path("out/" + name)), "ok") << name;
        }
    }

    static constexpr int kFiles = 60;
    // Where a test builds a large session once.
    test_support::TempDir m_large;
};

// Runs the batch and interrupts it while a conversion is under way: the tool is stopped once a
// temporary file shows in out/, the signals are sent (pending while it stands still), and it
// goes on. False when the batch ended before that moment.
bool interrupt_in_flight(RunningTool& io_running, const std::string& in_out,
                         const std::vector<int>& in_signals) {
    const bool caught =
        watch_until(io_running,
                    [&] { return fs::exists(in_out) && !scratch_in(in_out).empty(); }) &&
        io_running.pause();
    if (caught) {
        for (const int signal : in_signals) {
            io_running.send(signal);
        }
    }
    io_running.resume();
    return caught;
}

// The counts of the line an interrupted batch ends with.
struct InterruptedLine {
    int converted = -1;
    int cancelled = -1;
    int not_started = -1;
};

// Reads "interrupted: N converted, M cancelled, K not started"; false for any other line.
bool read_interrupted_line(const std::string& in_line, InterruptedLine& out_counts) {
    std::smatch match;
    if (!std::regex_match(
            in_line, match,
            std::regex("interrupted: (\\d+) converted, (\\d+) cancelled, (\\d+) not started"))) {
        return false;
    }
    out_counts = {std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3])};
    return true;
}

TEST_F(BatchInterruptTest, FirstInterruptCancelsRunningConversionsAndSaysHowFarItGot) {
    const std::vector<std::string> arguments = batch_of_copies();
    RunningTool running(arguments, folder());
    ASSERT_TRUE(interrupt_in_flight(running, path("out"), {SIGINT}))
        << "the batch ended before a conversion was seen";
    const ToolRun run = running.finish();
    EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;
    EXPECT_EQ(scratch_files(path("out")), std::vector<std::string>());
    expect_whole_outputs();

    // One line says how far it got, and it is the truth about out/; no row per file not started
    // or cancelled.
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_FALSE(lines.empty()) << run.out;
    InterruptedLine counts;
    ASSERT_TRUE(read_interrupted_line(lines.back(), counts)) << run.out;
    // The conversion seen in flight was cancelled or had finished.
    EXPECT_GE(counts.converted + counts.cancelled, 1);
    EXPECT_GE(counts.not_started, 1);
    EXPECT_EQ(counts.converted + counts.cancelled + counts.not_started, kFiles) << run.out;
    EXPECT_EQ(static_cast<int>(folder_entries(path("out")).size()), counts.converted);
    EXPECT_EQ(lines.size(), 1u) << "nothing but the line, when nothing failed:\n" << run.out;
}

// The counts an interrupted batch gives, read from its text or its JSON summary; false when the
// output is neither as it should be.
bool read_counts(const ToolRun& in_run, bool in_json, InterruptedLine& out_counts) {
    const std::vector<std::string> lines = lines_of(in_run.out);
    if (!in_json) {
        return lines.size() == 1 && read_interrupted_line(lines[0], out_counts);
    }
    // A record for each of the three files, then the summary.
    if (lines.size() != 4) {
        return false;
    }
    const nlohmann::json summary = parse_json(lines[3])["summary"];
    EXPECT_EQ(summary["interrupted"], true);
    EXPECT_EQ(summary["exit_code"], 128 + SIGINT);
    EXPECT_EQ(summary["failed"], 0);
    out_counts = {summary.value("converted", -1), summary.value("cancelled", -1),
                  summary.value("not_started", -1)};
    // The first file's record says what became of it.
    const nlohmann::json first = parse_json(lines[0]);
    EXPECT_EQ(first["source"], "a.session");
    EXPECT_EQ(first["status"], out_counts.cancelled == 1 ? "cancelled" : "converted");
    EXPECT_EQ(first["diagnostic"], nullptr);
    return true;
}

// One large session at a time, interrupted in the middle of the first: that one is cancelled,
// the others are not started, and out/ is left empty; the text and the JSON count it so. A run
// whose first conversion passed its last check for a cancel before the signal was read ends with
// it converted, and another is made.
TEST_F(BatchInterruptTest, ConversionInFlightIsCancelledAndCountedSo) {
    const std::string first = m_large.file("big.session");
    test_support::build_sample_session(first, "1.3");
    test_support::add_snapshots(first, 30099);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        bool cancelled = false;
        for (int attempt = 0; attempt < kAttempts && !cancelled; ++attempt) {
            test_support::remove_tree(path("out"));
            std::vector<std::string> arguments = {"batch", "--to", "2.0", "--out-dir",
                                                  "out",   "-j",   "1"};
            if (json) {
                arguments.push_back("--json");
            }
            for (const char* name : {"a.session", "b.session", "c.session"}) {
                fs::copy_file(first, path(name), fs::copy_options::overwrite_existing);
                arguments.push_back(name);
            }
            const auto [run, caught] = interrupt_when(arguments, folder(), [&] {
                return fs::exists(path("out")) && !scratch_in(path("out")).empty();
            });
            if (!caught) {
                continue;
            }
            EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;
            EXPECT_EQ(scratch_files(path("out")), std::vector<std::string>());
            InterruptedLine counts;
            ASSERT_TRUE(read_counts(run, json, counts)) << run.out;
            EXPECT_EQ(counts.not_started, 2) << run.out;
            cancelled = counts.cancelled == 1;
            EXPECT_EQ(counts.converted + counts.cancelled, 1) << run.out;
            EXPECT_EQ(static_cast<int>(folder_entries(path("out")).size()), counts.converted);
        }
        EXPECT_TRUE(cancelled) << "no run was caught in the middle of its first conversion";
    }
}

TEST_F(BatchInterruptTest, SecondInterruptEndsAtOnceWithWholeOutputsOnly) {
    RunningTool running(batch_of_copies(), folder());
    // Two different signals: two of the same could merge into one before the tool sees them.
    ASSERT_TRUE(interrupt_in_flight(running, path("out"), {SIGINT, SIGTERM}))
        << "the batch ended before a conversion was seen";
    const ToolRun run = running.finish();
    EXPECT_EQ(run.exit_code, 128 + SIGINT) << run.err;
    expect_whole_outputs();
    EXPECT_LT(folder_entries(path("out")).size(), static_cast<std::size_t>(kFiles));

    // A temporary file a conversion in flight left goes with the next batch into the folder.
    const ToolRun again = tool({"batch", "--to", "2.0", "--out-dir", "out", "--force", "-j", "2",
                                "s1000.session", "s1001.session"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(scratch_files(path("out")), std::vector<std::string>());
}

// A terminal of its own: a tmux server on a socket of the test's, whose shell runs one command in
// the foreground (where Ctrl-C reaches it), then says it ended and waits to be killed.
class TmuxPane {
  public:
    TmuxPane(const std::string& in_folder, const std::string& in_command)
        : m_socket("session-convert-test-" + std::to_string(::getpid())) {
        tmux("new-session -d -s t -x 100 -y 30 'cd " + in_folder + " && " + in_command +
             "; echo \"" + kEnded + "$?\"; exec sleep 600'");
    }
    ~TmuxPane() { tmux("kill-server"); }

    // The command's process, once it runs: the pane's shell's child.
    int command_pid() {
        const std::string shell = tmux_output("display -p -t t '#{pane_pid}'");
        return std::atoi(output_of("pgrep -P " + shell).c_str());
    }
    bool ended() { return contains(screen(), kEnded); }
    void send_keys(const std::string& in_keys) { tmux("send-keys -t t " + in_keys); }
    std::string screen() { return tmux_output("capture-pane -p -t t"); }

    static constexpr const char* kEnded = "command ended with status ";

  private:
    int tmux(const std::string& in_arguments) {
        return std::system(("tmux -L " + m_socket + " -f /dev/null " + in_arguments).c_str());
    }
    std::string tmux_output(const std::string& in_arguments) {
        return output_of("tmux -L " + m_socket + " -f /dev/null " + in_arguments);
    }
    static std::string output_of(const std::string& in_command) {
        std::string text;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(in_command.c_str(), "r"), ::pclose);
        char buffer[4096];
        for (std::size_t read;
             pipe && (read = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
            text.append(buffer, read);
        }
        return text;
    }

    const std::string m_socket;
};

// Ctrl-C typed at the terminal during a 300-file batch: the screen ends with the one line that
// says how far it got, and shows no row per file that was not started.
TEST_F(BatchInterruptTest, CtrlCAtATerminalEndsWithOneLine) {
    const std::string first = sample("s000.session", "1.3");
    std::string command = tool_path() + " batch --to 2.0 --out-dir out -j 1";
    constexpr int kMany = 300;
    for (int i = 0; i < kMany; ++i) {
        const std::string name = "s" + std::to_string(1000 + i) + ".session";
        fs::copy_file(first, path(name));
        command += " " + name;
    }
    TmuxPane pane(folder(), command);
    // Typed while a conversion is under way: the tool stands still meanwhile, and the key's
    // signal waits for it.
    const auto conversion_seen = [&] {
        return fs::exists(path("out")) && !scratch_in(path("out")).empty();
    };
    while (!pane.ended() && !conversion_seen()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int pid = pane.command_pid();
    ASSERT_GT(pid, 0) << "the batch ended before a conversion was seen:\n" << pane.screen();
    ASSERT_EQ(0, ::kill(pid, SIGSTOP));
    pane.send_keys("C-c");
    ASSERT_EQ(0, ::kill(pid, SIGCONT));
    while (!pane.ended()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::vector<std::string> lines = lines_of(pane.screen());
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    // The shell's line with the command's exit status comes last.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string(TmuxPane::kEnded) + std::to_string(128 + SIGINT));
    lines.pop_back();
    ASSERT_FALSE(lines.empty()) << pane.screen();
    InterruptedLine counts;
    ASSERT_TRUE(read_interrupted_line(lines.back(), counts)) << pane.screen();
    EXPECT_GE(counts.converted + counts.cancelled, 1);
    EXPECT_EQ(counts.converted + counts.cancelled + counts.not_started, kMany) << pane.screen();
    for (const std::string& line : lines) {
        EXPECT_FALSE(contains(line, "not started, the batch was interrupted")) << line;
        EXPECT_FALSE(contains(line, "was cancelled")) << line;
    }
    EXPECT_EQ(static_cast<int>(folder_entries(path("out")).size()), counts.converted);
}

class TemporaryFileTest : public CliTest {};

TEST_F(TemporaryFileTest, NoOutcomeLeavesOneBehind) {
    sample("show.session", "1.3");
    session_failing_upgrade("broken.session");
    not_a_database("garbage.session");
    fs::create_directory(path("out"));
    sample("out/show.session", "2.0");
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
    };
    const std::vector<Case> cases = {
        {{"convert", "show.session", "a.session", "--to", "2.0"}, 0},
        {{"convert", "show.session", "a.session", "--to", "2.0", "--force"}, 0},
        {{"convert", "broken.session", "b.session", "--to", "2.0"}, 1},
        {{"convert", "broken.session", "a.session", "--to", "2.0", "--force"}, 1},
        {{"convert", "garbage.session", "c.session", "--to", "2.0"}, 3},
        {{"convert", "a.session", "--to", "1.3", "--in-place"}, 0},
        {{"convert", "broken.session", "--to", "2.0", "--in-place"}, 1},
        {{"batch", "--to", "2.0", "--out-dir", "out", "-j", "2", "show.session", "broken.session",
          "garbage.session"},
         1},
        {{"batch", "--to", "2.0", "--out-dir", "out", "--force", "-j", "2", "show.session",
          "broken.session", "garbage.session"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const ToolRun run = tool(c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
        EXPECT_EQ(scratch_files(folder()), std::vector<std::string>());
        EXPECT_EQ(scratch_files(path("out")), std::vector<std::string>());
    }
    EXPECT_EQ(folder_entries(folder()),
              (std::vector<std::string>{"a.session", "broken.session", "garbage.session", "out",
                                        "show.session"}));
    EXPECT_EQ(folder_entries(path("out")), std::vector<std::string>{"show.session"});
    EXPECT_EQ(stored_version(path("out/show.session")), "2.1");
}

}  // namespace
}  // namespace cli_test
