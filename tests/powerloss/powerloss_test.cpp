// Power loss during one conversion, library and tool: every file-system call of a real run is
// recorded (recorder.c), then the states a cut could leave at each sync and between syncs are
// rebuilt (crash_model.h), opened with the real SQLite and checked:
// - the source is byte-for-byte intact (unless it is what is converted);
// - DEST is one of the states the scenario allows before the call returned (absent, the old DEST,
//   the unconverted copy, the converted result), never a malformed database, and besides SOURCE
//   and DEST only the conversion's scratch files are left;
// - once the call returned (or the tool exited), only the result it reported;
// - the recording itself shows the order: one fsync of the finished scratch file, nothing synced
//   before it, and the folder synced after the rename that publishes it.
#include "crash_model.h"
#include "record_format.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using powerloss::Choice;
using powerloss::CrashModel;
using powerloss::Files;

const char* const kSourceName = "source.session";
const char* const kDestName = "dest.session";
// Cut points per run beyond which the points between syncs are sampled.
constexpr std::size_t kMaxCutPoints = 400;
constexpr std::uint32_t kRandomSubsetsPerCut = 3;
// Unsynced folder entry changes at one cut up to which every combination is tried.
constexpr std::size_t kMaxEntryChanges = 6;

// --- what stands at DEST -----------------------------------------------------------------------

enum class Verdict { absent, old_dest, unconverted, converted, other, malformed };

const char* verdict_name(Verdict in_verdict) {
    switch (in_verdict) {
        case Verdict::absent:
            return "absent";
        case Verdict::old_dest:
            return "old DEST";
        case Verdict::unconverted:
            return "unconverted copy";
        case Verdict::converted:
            return "converted";
        case Verdict::other:
            return "other content";
        case Verdict::malformed:
            return "malformed";
    }
    return "?";
}

// A database's logical content (schema and every row with its storage class), or why it could not
// be read; opening it read-write lets SQLite roll back a hot journal first.
struct Reading {
    bool ok = false;
    std::string text;  // the dump, or the error
};

std::string column_text(sqlite3_stmt* in_statement, int in_column) {
    switch (sqlite3_column_type(in_statement, in_column)) {
        case SQLITE_NULL:
            return "n;";
        case SQLITE_INTEGER:
            return "i" + std::to_string(sqlite3_column_int64(in_statement, in_column)) + ";";
        case SQLITE_FLOAT: {
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "%.17g",
                          sqlite3_column_double(in_statement, in_column));
            return std::string("r") + buffer + ";";
        }
        default: {
            const char tag =
                sqlite3_column_type(in_statement, in_column) == SQLITE_TEXT ? 't' : 'b';
            const void* bytes = sqlite3_column_blob(in_statement, in_column);
            const int length = sqlite3_column_bytes(in_statement, in_column);
            return tag + std::to_string(length) + ":" +
                   std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length)) +
                   ";";
        }
    }
}

// Appends every row of in_sql to out_text; false (with the error in out_text) on failure.
bool append_rows(sqlite3* in_db, const std::string& in_sql, std::string& out_text) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(in_db, in_sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        out_text = std::string("prepare: ") + sqlite3_errmsg(in_db);
        return false;
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            out_text += column_text(statement, column);
        }
        out_text += "\n";
    }
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE) {
        out_text = std::string("step: ") + sqlite3_errmsg(in_db);
        return false;
    }
    return true;
}

Reading read_database(const std::string& in_path) {
    Reading reading;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(in_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        reading.text = std::string("open: ") + sqlite3_errmsg(db);
        sqlite3_close(db);
        return reading;
    }
    std::string integrity;
    if (!append_rows(db, "PRAGMA integrity_check", integrity) || integrity != "t2:ok;\n") {
        reading.text = "integrity_check: " + integrity.substr(0, 200);
        sqlite3_close(db);
        return reading;
    }
    std::string tables;
    reading.ok =
        append_rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY 1, 2",
                    reading.text) &&
        append_rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY 1", tables);
    std::istringstream names(tables);
    for (std::string line; reading.ok && std::getline(names, line);) {
        const std::string name = line.substr(line.find(':') + 1, line.size() - line.find(':') - 2);
        reading.text += "table " + name + "\n";
        reading.ok = append_rows(db, "SELECT * FROM \"" + name + "\" ORDER BY rowid", reading.text);
    }
    sqlite3_close(db);
    return reading;
}

// SQLite's multi-line reports, shortened to one line for messages.
std::string one_line(const std::string& in_text) {
    std::string line = in_text.substr(0, 160);
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

// --- running a program under the recorder ------------------------------------------------------

struct ProgramRun {
    int exit_code = -1;
    std::string output;
};

// What the recorder makes the kernel refuse, as some file systems do.
enum class Quirk {
    none,
    refuse_offload,    // copy_file_range and sendfile fail with EXDEV
    refuse_noreplace,  // renameat2 with RENAME_NOREPLACE fails with EINVAL
};

// Runs a program in in_folder; with a log, under the recorder watching that folder.
ProgramRun run_program(const std::vector<std::string>& in_arguments, const std::string& in_folder,
                       const std::string& in_log, Quirk in_quirk, const std::string& in_output) {
    const pid_t child = fork();
    if (child == 0) {
        if (!in_log.empty()) {
            std::string preload = POWERLOSS_RECORDER;
            if (const char* existing = std::getenv("LD_PRELOAD")) {
                preload += std::string(":") + existing;
            }
            std::string asan = "verify_asan_link_order=0";
            if (const char* existing = std::getenv("ASAN_OPTIONS")) {
                asan = std::string(existing) + ":" + asan;
            }
            setenv("LD_PRELOAD", preload.c_str(), 1);
            setenv("ASAN_OPTIONS", asan.c_str(), 1);
            setenv(POWERLOSS_ENV_LOG, in_log.c_str(), 1);
            setenv(POWERLOSS_ENV_FOLDER, in_folder.c_str(), 1);
            if (in_quirk == Quirk::refuse_offload) {
                setenv(POWERLOSS_ENV_REFUSE_OFFLOAD, "1", 1);
            }
            if (in_quirk == Quirk::refuse_noreplace) {
                setenv(POWERLOSS_ENV_REFUSE_NOREPLACE, "1", 1);
            }
        }
        const int output = open(in_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (output < 0 || chdir(in_folder.c_str()) != 0) {
            _exit(126);
        }
        dup2(output, 1);
        dup2(output, 2);
        std::vector<char*> argv;
        for (const std::string& argument : in_arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ProgramRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = test_support::read_file(in_output);
    return run;
}

// --- the scenarios -----------------------------------------------------------------------------

enum class Runner {
    library,  // KVTR_ConvertSession
    options,  // mixer_session_convert_with_options with the scenario's options
    tool,     // session-convert convert with the scenario's flags
};

enum class Source {
    plain,
    hot_journal,   // a writer crashed mid-transaction: changed pages in the file, a hot journal
    wal,           // WAL mode, with committed rows still in the WAL
    failing_step,  // a 1.3 session on which the upgrade fails at its last statement
};

enum class OldDest {
    none,            // DEST does not exist
    plain,           // DEST is another session
    hot_journal,     // DEST is another session whose writer crashed: a hot journal lies beside it
    orphan_journal,  // no DEST, but the hot journal of a session once named so lies there
    is_source,       // DEST is SOURCE: the conversion replaces the source itself
};

struct Scenario {
    std::string name;
    Runner runner = Runner::library;
    // The driver's OPTIONS, or the tool's flags separated by spaces.
    std::string options;
    std::string source_version;
    int major = 0;
    int minor = 0;
    Source source = Source::plain;
    OldDest old_dest = OldDest::none;
    Quirk quirk = Quirk::none;
    // What stands at DEST once the call returned; the call succeeds when that is the converted
    // result. For a source converted in place the old DEST is the source's own committed state.
    Verdict result = Verdict::converted;
    // What a cut before the call returned may leave at DEST.
    std::set<Verdict> before;
};

std::ostream& operator<<(std::ostream& out, const Scenario& scenario) {
    return out << scenario.name;
}

// The checks, each with its own line in the list of known failures.
const char* const kProperties[] = {"source_intact", "stray_files", "before_return",
                                   "after_return",  "outcome",     "call_order"};

bool known_failure(const std::string& in_case) {
    std::istringstream list(POWERLOSS_KNOWN_FAILURES);
    for (std::string entry; std::getline(list, entry, ',');) {
        if (entry == in_case) {
            return true;
        }
    }
    return false;
}

void add_filler(const std::string& in_path) {
    test_support::exec_sql(
        in_path,
        "CREATE TABLE powerloss_filler(id INTEGER PRIMARY KEY, v TEXT);"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 400)"
        " INSERT INTO powerloss_filler SELECT x, printf('%0800d', x) FROM c;");
}

// Leaves the database at in_path as a crashed writer leaves it: with in_wal, committed rows in a
// WAL that was never checkpointed; otherwise changed pages spilled into the file mid-transaction,
// their old content in a hot journal beside it. The writer changes the schema too, so that the
// WAL or journal holds page 1: played into any other database, it shows.
void crash_a_writer(const std::string& in_path, bool in_wal) {
    const pid_t child = fork();
    if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(in_path.c_str(), &db);
        const char* const sql =
            in_wal ? "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                     " CREATE TABLE powerloss_crashed(x); INSERT INTO powerloss_crashed VALUES (1);"
                     " UPDATE powerloss_filler SET v = printf('%0800d', -id) WHERE id < 60;"
                   : "PRAGMA cache_size = 10; BEGIN;"
                     " CREATE TABLE powerloss_crashed(x); INSERT INTO powerloss_crashed VALUES (1);"
                     " UPDATE powerloss_filler SET v = printf('%0800d', -id);";
        const int result = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        _exit(result == SQLITE_OK ? 0 : 1);  // no commit or checkpoint, no close
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void prepare_source(const std::string& in_path, const Scenario& in_scenario) {
    test_support::build_sample_session(in_path, in_scenario.source_version);
    switch (in_scenario.source) {
        case Source::plain:
            break;
        case Source::hot_journal:
        case Source::wal:
            add_filler(in_path);
            crash_a_writer(in_path, in_scenario.source == Source::wal);
            break;
        case Source::failing_step:
            // An index of that name on another table makes the upgrade's last statement fail.
            test_support::exec_sql(in_path,
                                   "DROP INDEX idx_plug; CREATE INDEX idx_plug ON chainer (name);");
            break;
    }
}

void prepare_old_dest(const std::string& in_path, OldDest in_kind) {
    if (in_kind == OldDest::none || in_kind == OldDest::is_source) {
        return;
    }
    test_support::build_sample_session(in_path, "2.0");
    add_filler(in_path);
    if (in_kind != OldDest::plain) {
        crash_a_writer(in_path, false);
    }
    if (in_kind == OldDest::orphan_journal) {
        ASSERT_EQ(std::remove(in_path.c_str()), 0);
    }
}

// Whether in_name is a scratch file's (".msconv-" and eight hexadecimal digits) or one of its
// companions'.
bool scratch_name(const std::string& in_name) {
    const std::string stem = ".msconv-";
    const std::size_t length = stem.size() + 8;
    if (in_name.size() < length || in_name.compare(0, stem.size(), stem) != 0 ||
        !std::all_of(in_name.begin() + stem.size(), in_name.begin() + length, [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
        })) {
        return false;
    }
    const std::string rest = in_name.substr(length);
    return rest.empty() || rest == "-journal" || rest == "-wal" || rest == "-shm";
}

bool has_prefix(const std::string& in_text, const std::string& in_prefix) {
    return in_text.compare(0, in_prefix.size(), in_prefix) == 0;
}

// The files of a folder whose names begin with in_prefix: a database and its companions, taken
// out of a state that is not used again, so that no content is copied.
Files files_of(Files&& io_files, const std::string& in_prefix) {
    Files files;
    for (auto& [name, content] : io_files) {
        if (has_prefix(name, in_prefix)) {
            files[name] = std::move(content);
        }
    }
    return files;
}

Files files_of(const Files& in_files, const std::string& in_prefix) {
    return files_of(Files(in_files), in_prefix);
}

struct Tally {
    std::size_t cut_points = 0;
    std::size_t states = 0;
    std::size_t distinct = 0;
    std::size_t with_scratch = 0;  // states with scratch files left beside DEST
    std::map<Verdict, std::size_t> verdicts;
    std::map<std::string, std::size_t> violations;
    std::map<std::string, std::vector<std::string>> examples;

    void violation(const std::string& in_property, const std::string& in_what) {
        ++violations[in_property];
        std::vector<std::string>& list = examples[in_property];
        if (list.size() < 4) {
            list.push_back(in_what);
        }
    }
};

class PowerLoss : public ::testing::TestWithParam<Scenario> {
  protected:
    void SetUp() override {
        const std::string base = fs::canonical(m_temp.path()).string();
        m_folder = base + "/volume";
        m_check = base + "/check";
        m_reference = base + "/reference";
        m_log = base + "/calls.log";
        fs::create_directory(m_folder);
        fs::create_directory(m_check);
        fs::create_directory(m_reference);
    }

    // Reads the database in_name of in_files (a folder's files).
    Reading read_state(const Files& in_files, const std::string& in_name) {
        powerloss::write_folder(m_check, in_files);
        return read_database(m_check + "/" + in_name);
    }

    std::string dest_name(const Scenario& in_scenario) const {
        return in_scenario.old_dest == OldDest::is_source ? kSourceName : kDestName;
    }

    std::string version(const Scenario& in_scenario) const {
        return std::to_string(in_scenario.major) + "." + std::to_string(in_scenario.minor);
    }

    ProgramRun run(const Scenario& in_scenario) {
        std::vector<std::string> arguments;
        if (in_scenario.runner == Runner::tool) {
            arguments = {SESSION_CONVERT_BIN, "convert", kSourceName};
            if (in_scenario.old_dest != OldDest::is_source) {
                arguments.push_back(kDestName);
            }
            for (const std::string& argument : {std::string("--to"), version(in_scenario),
                                                std::string("--app-type"), std::string("1")}) {
                arguments.push_back(argument);
            }
            std::istringstream flags(in_scenario.options);
            for (std::string flag; flags >> flag;) {
                arguments.push_back(flag);
            }
        } else {
            arguments = {POWERLOSS_DRIVER,
                         m_folder + "/" + kSourceName,
                         m_folder + "/" + dest_name(in_scenario),
                         "1",
                         std::to_string(in_scenario.major),
                         std::to_string(in_scenario.minor)};
            if (in_scenario.runner == Runner::options) {
                arguments.push_back(in_scenario.options);
            }
        }
        return run_program(arguments, m_folder, m_log, in_scenario.quirk, m_log + ".out");
    }

    // The converted result, made apart from the run under test: the source as it was, with its
    // companions, converted by the library into a new file of another folder.
    Reading reference_conversion(const Files& in_initial, const Scenario& in_scenario) {
        powerloss::write_folder(m_reference, files_of(in_initial, kSourceName));
        const ProgramRun run =
            run_program({POWERLOSS_DRIVER, kSourceName, "reference.session", "1",
                         std::to_string(in_scenario.major), std::to_string(in_scenario.minor)},
                        m_reference, "", Quirk::none, m_temp.path() + "/reference.out");
        Reading reading;
        if (run.exit_code != 0) {
            reading.text = "the reference conversion failed: " + run.output;
            return reading;
        }
        return read_database(m_reference + "/reference.session");
    }

    test_support::TempDir m_temp;
    std::string m_folder;
    std::string m_check;
    std::string m_reference;
    std::string m_log;
};

// The cut points: before and after every change and sync, evenly thinned between syncs when
// there are too many, always with the start, the end and the moment the call returned.
std::vector<std::size_t> cut_points(const CrashModel& in_model, std::size_t in_returned) {
    std::set<std::size_t> must{0, in_model.event_count(), in_returned};
    for (std::size_t sync : in_model.sync_events()) {
        must.insert(sync);
        must.insert(sync + 1);
    }
    std::set<std::size_t> between;
    for (std::size_t change : in_model.changing_events()) {
        between.insert(change + 1);
    }
    for (std::size_t point : must) {
        between.erase(point);
    }
    std::vector<std::size_t> points(must.begin(), must.end());
    const std::size_t room = kMaxCutPoints > points.size() ? kMaxCutPoints - points.size() : 0;
    const std::vector<std::size_t> rest(between.begin(), between.end());
    const std::size_t step = rest.size() > room && room > 0 ? (rest.size() + room - 1) / room : 1;
    for (std::size_t i = 0; i < rest.size() && room > 0; i += step) {
        points.push_back(rest[i]);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::remove_if(points.begin(), points.end(),
                                [&](std::size_t p) { return p > in_model.event_count(); }),
                 points.end());
    return points;
}

// The states tried at one cut: synced data only, everything, a torn last page, random subsets,
// and every combination of the unsynced folder entry changes (all of them up to
// kMaxEntryChanges of them, random combinations beyond).
std::vector<Choice> choices(const CrashModel& in_model, std::size_t in_cut) {
    std::vector<Choice> list{{Choice::Kind::synced_only, 0, 0},
                             {Choice::Kind::everything, 0, 0},
                             {Choice::Kind::last_page_torn, 0, 0}};
    for (std::uint32_t seed = 1; seed <= kRandomSubsetsPerCut; ++seed) {
        list.push_back({Choice::Kind::random_subset, seed, 0});
    }
    const std::size_t entries = in_model.unsynced_entries(in_cut);
    if (entries == 0) {
        return list;
    }
    if (entries <= kMaxEntryChanges) {
        // Mask 0 and the full mask repeat "synced only" and "everything" for entries.
        for (std::uint64_t mask = 1; mask + 1 < (std::uint64_t{1} << entries); ++mask) {
            list.push_back({Choice::Kind::entry_combination, 0, mask});
        }
        return list;
    }
    std::mt19937_64 random(in_cut);
    for (std::size_t i = 0; i < (std::size_t{1} << kMaxEntryChanges); ++i) {
        list.push_back({Choice::Kind::entry_combination, 0, random()});
    }
    return list;
}

// The first cut that lies after the call returned: after the driver's mark, or the end of the
// tool's run.
std::size_t return_cut(const std::vector<powerloss::Event>& in_events) {
    for (std::size_t i = 0; i < in_events.size(); ++i) {
        if (in_events[i].type == POWERLOSS_MARK && has_prefix(in_events[i].first, "returned ")) {
            return i + 1;
        }
    }
    return in_events.size();
}

// What the recording VFS notes for a recorded call, or "" for calls it has no note for.
std::string vfs_note(const powerloss::Event& in_event,
                     const std::map<std::int64_t, std::string>& in_names) {
    const auto name = in_names.find(in_event.id);
    switch (in_event.type) {
        case POWERLOSS_OPEN:
            return "vfs open " + in_event.first;
        case POWERLOSS_WRITE:
            return "vfs write " + name->second + " " + std::to_string(in_event.data.size()) + "@" +
                   std::to_string(in_event.offset);
        case POWERLOSS_TRUNCATE:
            return "vfs truncate " + name->second + " " + std::to_string(in_event.offset);
        case POWERLOSS_SYNC:
            return name == in_names.end() ? "" : "vfs sync " + name->second;
        case POWERLOSS_UNLINK:
            return "vfs delete " + in_event.first;
        default:
            return "";
    }
}

// The recording VFS notes each call of SQLite's right after it returned, so the recorder's last
// call before a note (leaving out the folder syncs SQLite makes inside a file sync or a delete)
// must be the one noted; and every write, truncation and sync the recorder saw on a file SQLite
// opened must have been noted. Returns the disagreements; out_matched counts the calls both saw.
std::vector<std::string> compare_with_vfs(const std::vector<powerloss::Event>& in_events,
                                          std::size_t& out_matched) {
    std::map<std::int64_t, std::string> names;  // open id to name, folders left out
    std::set<std::int64_t> folders;
    std::set<std::int64_t> sqlite_opens;
    std::vector<bool> noted(in_events.size(), false);
    std::vector<std::string> disagreements;
    std::size_t last = in_events.size();
    out_matched = 0;
    for (std::size_t i = 0; i < in_events.size(); ++i) {
        const powerloss::Event& event = in_events[i];
        if (event.type == POWERLOSS_MARK) {
            if (!has_prefix(event.first, "vfs ")) {
                continue;
            }
            const bool matches = last < in_events.size() && !noted[last] &&
                                 vfs_note(in_events[last], names) == event.first;
            if (!matches) {
                disagreements.push_back(
                    "the VFS noted '" + event.first + "' after the recorder saw " +
                    (last < in_events.size() ? powerloss::describe(in_events, last) : "nothing"));
                continue;
            }
            noted[last] = true;
            ++out_matched;
            if (in_events[last].type == POWERLOSS_OPEN) {
                sqlite_opens.insert(in_events[last].id);
            }
            continue;
        }
        if (event.type == POWERLOSS_OPEN && (event.flags & POWERLOSS_OPEN_FOLDER)) {
            folders.insert(event.id);
            continue;
        }
        if (event.type == POWERLOSS_SYNC && folders.count(event.id)) {
            continue;
        }
        if (event.type == POWERLOSS_OPEN) {
            names[event.id] = event.first;
        }
        last = i;
    }
    for (std::size_t i = 0; i < in_events.size(); ++i) {
        const powerloss::Event& event = in_events[i];
        const bool file_call = event.type == POWERLOSS_WRITE || event.type == POWERLOSS_TRUNCATE ||
                               event.type == POWERLOSS_SYNC;
        if (file_call && sqlite_opens.count(event.id) && !noted[i]) {
            disagreements.push_back("the recorder saw " + powerloss::describe(in_events, i) +
                                    " on a file SQLite opened; the VFS noted nothing");
        }
    }
    return disagreements;
}

// The order of the calls that put a conversion in place, as the recording shows it: the scratch
// file that takes DEST's name is synced once, nothing is synced between its creation and that
// sync, and the folder is synced after the rename (or link) that publishes it, before the call
// returns. SQLite always syncs while it plays a hot journal back, so a journal carried beside the
// scratch file may be synced, with the scratch file, until it is gone. Returns what is out of
// order, "" when all holds; out_published: whether a scratch file was published at all.
std::string check_publish_order(const std::vector<powerloss::Event>& in_events,
                                const std::string& in_dest, std::size_t in_returned,
                                bool& out_published) {
    std::size_t publish = in_events.size();
    for (std::size_t i = 0; i < in_events.size(); ++i) {
        const powerloss::Event& event = in_events[i];
        if ((event.type == POWERLOSS_RENAME || event.type == POWERLOSS_LINK) &&
            event.second == in_dest && scratch_name(event.first)) {
            publish = i;
        }
    }
    out_published = publish < in_events.size();
    if (!out_published) {
        return "";
    }
    const std::string scratch = in_events[publish].first;
    std::size_t created = in_events.size();
    for (std::size_t i = 0; i < publish; ++i) {
        if (in_events[i].type == POWERLOSS_OPEN && in_events[i].first == scratch &&
            (in_events[i].flags & POWERLOSS_OPEN_CREATED)) {
            created = i;
        }
    }
    if (created == in_events.size()) {
        return scratch + " was published but never created";
    }
    std::size_t played_back = created;
    for (std::size_t i = created; i < publish; ++i) {
        if (in_events[i].type == POWERLOSS_UNLINK && in_events[i].first == scratch + "-journal") {
            played_back = i;
            break;
        }
    }
    std::set<std::int64_t> scratch_opens;
    std::set<std::int64_t> folder_opens;
    std::vector<std::size_t> scratch_syncs;
    std::vector<std::size_t> other_syncs;
    for (std::size_t i = 0; i < in_events.size(); ++i) {
        const powerloss::Event& event = in_events[i];
        if (event.type == POWERLOSS_OPEN && (event.flags & POWERLOSS_OPEN_FOLDER)) {
            folder_opens.insert(event.id);
        } else if (event.type == POWERLOSS_OPEN && event.first == scratch && i >= created &&
                   i < publish) {
            scratch_opens.insert(event.id);
        } else if (event.type == POWERLOSS_SYNC && i > played_back && i < publish) {
            (scratch_opens.count(event.id) ? scratch_syncs : other_syncs).push_back(i);
        }
    }
    if (scratch_syncs.size() != 1) {
        return scratch + " was synced " + std::to_string(scratch_syncs.size()) +
               " times before it took DEST's name";
    }
    if (!other_syncs.empty() && other_syncs.front() < scratch_syncs.front()) {
        return "synced before the scratch file's one fsync: " +
               powerloss::describe(in_events, other_syncs.front());
    }
    for (std::size_t i = publish + 1; i < in_returned && i < in_events.size(); ++i) {
        if (in_events[i].type == POWERLOSS_SYNC && folder_opens.count(in_events[i].id)) {
            return "";
        }
    }
    return "the folder was not synced after " + powerloss::describe(in_events, publish) +
           " and before the call returned";
}

// The byte-identical in-place call converts the file itself: SQLite journals the step, and no
// scratch file is made. Returns what differs, "" when all holds.
std::string check_converted_itself(const std::vector<powerloss::Event>& in_events,
                                   const std::string& in_file) {
    bool journal = false;
    for (std::size_t i = 0; i < in_events.size(); ++i) {
        const powerloss::Event& event = in_events[i];
        if (event.type == POWERLOSS_OPEN && (event.flags & POWERLOSS_OPEN_CREATED)) {
            if (scratch_name(event.first)) {
                return "a scratch file was made: " + powerloss::describe(in_events, i);
            }
            journal = journal || event.first == in_file + "-journal";
        }
    }
    return journal ? "" : "SQLite made no journal";
}

TEST_P(PowerLoss, EveryCutLeavesTheOldFileOrTheNewOne) {
    const Scenario& scenario = GetParam();
    if (scenario.runner == Runner::tool && std::string(SESSION_CONVERT_BIN).empty()) {
        GTEST_SKIP() << "session-convert is not built";
    }
    const std::string dest_name = this->dest_name(scenario);
    const bool in_place = scenario.old_dest == OldDest::is_source;
    ASSERT_NO_FATAL_FAILURE(prepare_source(m_folder + "/" + kSourceName, scenario));
    ASSERT_NO_FATAL_FAILURE(prepare_old_dest(m_folder + "/" + kDestName, scenario.old_dest));
    const Files initial = powerloss::snapshot_folder(m_folder);

    const ProgramRun result = run(scenario);
    const std::vector<powerloss::Event> events = powerloss::read_log(m_log);
    const CrashModel model(initial, events);

    // The recorder saw every change: replaying the whole log rebuilds the folder exactly. SQLite
    // writes a WAL's shared-memory index through a mapping the recorder does not follow; the
    // first connection to open the database rebuilds it, so only its size counts.
    const Files final_files = powerloss::snapshot_folder(m_folder);
    const Files replayed = model.state_after(model.event_count(), {Choice::Kind::everything, 0, 0});
    ASSERT_EQ(replayed.size(), final_files.size());
    for (const auto& [name, content] : final_files) {
        ASSERT_TRUE(replayed.count(name)) << name << " missing from the replay";
        const bool index = name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0;
        ASSERT_TRUE(index ? replayed.at(name).size() == content.size()
                          : replayed.at(name) == content)
            << name << " differs in the replay";
    }

    // The references: what may stand at DEST, each told apart from the others.
    const Reading unconverted = read_state(files_of(initial, kSourceName), kSourceName);
    ASSERT_TRUE(unconverted.ok) << unconverted.text;
    const Reading converted = reference_conversion(initial, scenario);
    if (scenario.result == Verdict::converted) {
        ASSERT_TRUE(converted.ok) << converted.text;
        ASSERT_NE(unconverted.text, converted.text) << "the conversion changes nothing";
    } else {
        ASSERT_FALSE(converted.ok) << "the step was meant to fail";
    }
    Reading old_dest;
    if (scenario.old_dest == OldDest::plain || scenario.old_dest == OldDest::hot_journal) {
        old_dest = read_state(files_of(initial, kDestName), kDestName);
        ASSERT_TRUE(old_dest.ok) << old_dest.text;
        ASSERT_NE(old_dest.text, unconverted.text);
        ASSERT_NE(old_dest.text, converted.text);
    }
    // A crashed writer's journal or WAL matters: without it the database reads differently.
    if (scenario.old_dest == OldDest::hot_journal) {
        ASSERT_NE(read_state({{kDestName, initial.at(kDestName)}}, kDestName).text, old_dest.text);
    }
    if (scenario.old_dest == OldDest::orphan_journal) {
        ASSERT_TRUE(initial.count(std::string(kDestName) + "-journal"));
    }
    if (scenario.source == Source::hot_journal || scenario.source == Source::wal) {
        ASSERT_NE(read_state({{kSourceName, initial.at(kSourceName)}}, kSourceName).text,
                  unconverted.text);
    }

    const std::size_t returned = return_cut(events);
    Tally tally;
    // 0 for success; 1 for a rolled-back step, from the driver as from the tool.
    const int expected_exit = scenario.result == Verdict::converted ? 0 : 1;
    if (result.exit_code != expected_exit) {
        tally.violation("outcome", "exit status " + std::to_string(result.exit_code) +
                                       " instead of " + std::to_string(expected_exit) + ": " +
                                       one_line(result.output));
    }
    // The byte-identical in-place call converts the file itself; a failure that keeps DEST
    // publishes nothing; every other call that returned puts a scratch file in place.
    const bool itself = in_place && scenario.runner == Runner::library;
    const bool publishes = !itself && scenario.result != Verdict::old_dest;
    bool published = false;
    const std::string order = itself ? check_converted_itself(events, dest_name)
                                     : check_publish_order(events, dest_name, returned, published);
    if (!order.empty()) {
        tally.violation("call_order", order);
    } else if (publishes && !published && result.exit_code == expected_exit) {
        tally.violation("call_order", "no scratch file took DEST's name");
    } else if (!publishes && published) {
        tally.violation("call_order", "a scratch file took DEST's name");
    }
    std::size_t vfs_matched = 0;
    if (scenario.runner != Runner::tool) {
        const std::vector<std::string> disagreements = compare_with_vfs(events, vfs_matched);
        EXPECT_TRUE(disagreements.empty()) << disagreements.front();
        EXPECT_GT(vfs_matched, 0u);
    }

    std::map<std::string, Verdict> verdict_cache;
    std::map<std::string, std::string> detail_cache;
    for (std::size_t cut : cut_points(model, returned)) {
        ++tally.cut_points;
        const bool after_return = cut >= returned;
        for (const Choice& choice : choices(model, cut)) {
            Files state = model.state_after(cut, choice);
            ++tally.states;
            const std::string where = "cut before " + powerloss::describe(events, cut) + " (" +
                                      powerloss::to_text(choice) + ")";
            if (!in_place &&
                (!state.count(kSourceName) || state.at(kSourceName) != initial.at(kSourceName))) {
                tally.violation("source_intact", where + ": the source changed");
            }
            bool scratch_left = false;
            for (const auto& entry : state) {
                const std::string& name = entry.first;
                if (scratch_name(name)) {
                    scratch_left = true;
                } else if (!has_prefix(name, kSourceName) && !has_prefix(name, kDestName)) {
                    tally.violation("stray_files", where + ": " + name + " left");
                }
            }
            tally.with_scratch += scratch_left ? 1 : 0;
            const Files dest_files = files_of(std::move(state), dest_name);
            std::string key;
            std::size_t key_size = 0;
            for (const auto& [name, content] : dest_files) {
                key_size += name.size() + content.size() + 24;
            }
            key.reserve(key_size);
            for (const auto& [name, content] : dest_files) {
                key.append(name).append(1, '\0').append(std::to_string(content.size()));
                key.append(1, '\0').append(content);
            }
            if (!verdict_cache.count(key)) {
                ++tally.distinct;
                Verdict verdict = Verdict::absent;
                std::string detail;
                if (dest_files.count(dest_name)) {
                    const Reading reading = read_state(dest_files, dest_name);
                    if (!reading.ok) {
                        verdict = Verdict::malformed;
                        detail = one_line(reading.text);
                    } else if (converted.ok && reading.text == converted.text) {
                        verdict = Verdict::converted;
                    } else if (reading.text == unconverted.text) {
                        verdict = in_place ? Verdict::old_dest : Verdict::unconverted;
                    } else if (old_dest.ok && reading.text == old_dest.text) {
                        verdict = Verdict::old_dest;
                    } else {
                        verdict = Verdict::other;
                        detail = std::to_string(dest_files.at(dest_name).size()) + " bytes";
                        for (const auto& file : dest_files) {
                            if (file.first != dest_name) {
                                detail += ", with " + file.first;
                            }
                        }
                    }
                }
                verdict_cache[key] = verdict;
                detail_cache[key] = detail;
            }
            const Verdict verdict = verdict_cache[key];
            ++tally.verdicts[verdict];
            const bool acceptable =
                after_return ? verdict == scenario.result : scenario.before.count(verdict) > 0;
            if (!acceptable) {
                tally.violation(
                    after_return ? "after_return" : "before_return",
                    where + ": DEST is " + verdict_name(verdict) +
                        (detail_cache[key].empty() ? "" : " (" + detail_cache[key] + ")"));
            }
        }
    }

    const std::size_t calls = std::count_if(events.begin(), events.end(), [](const auto& event) {
        return event.type != POWERLOSS_MARK;
    });
    std::cout << "[ powerloss ] " << scenario.name << ": exit " << result.exit_code << ", " << calls
              << " recorded calls, " << model.sync_events().size() << " syncs, " << tally.cut_points
              << " cut points, " << tally.states << " states (" << tally.with_scratch
              << " with scratch files left), " << tally.distinct << " distinct DEST states opened";
    if (scenario.runner != Runner::tool) {
        std::cout << ", " << vfs_matched << " SQLite calls seen alike by the VFS and the recorder";
    }
    std::cout << ";";
    for (const auto& [verdict, count] : tally.verdicts) {
        std::cout << " " << verdict_name(verdict) << " " << count << ",";
    }
    std::cout << " violations:";
    for (const char* property : kProperties) {
        std::cout << " " << property << " " << tally.violations[property];
    }
    std::cout << std::endl;

    for (const char* property : kProperties) {
        const std::string name = scenario.name + "." + property;
        std::string examples;
        for (const std::string& example : tally.examples[property]) {
            examples += "\n  " + example;
        }
        if (known_failure(name)) {
            EXPECT_GT(tally.violations[property], 0u)
                << name << " holds now: remove it from POWERLOSS_KNOWN_FAILURES in "
                << "tests/powerloss/CMakeLists.txt";
            if (tally.violations[property] > 0) {
                std::cout << "[ powerloss ] known failure " << name << ":" << examples << std::endl;
            }
        } else {
            EXPECT_EQ(tally.violations[property], 0u) << name << ":" << examples;
        }
    }
}

using V = Verdict;

// Name, runner, options, source version, target, source, old DEST, quirk, result, and what a cut
// before the call returned may leave at DEST. A DEST with stale companions is removed (durably)
// before the new file takes its name, so it may be absent for a while; a plain one is replaced
// in one rename.
// clang-format off
const Scenario kScenarios[] = {
    {"LibraryUpgrade", Runner::library, "", "1.3", 2, 0, Source::plain, OldDest::plain,
     Quirk::none, V::converted, {V::old_dest, V::converted}},
    {"LibraryDowngrade", Runner::library, "", "2.0", 1, 3, Source::plain, OldDest::none,
     Quirk::none, V::converted, {V::absent, V::converted}},
    {"LibraryDefault", Runner::library, "", "2.0", 2, 0, Source::plain, OldDest::plain,
     Quirk::none, V::converted, {V::old_dest, V::converted}},
    {"LibraryUpgradeFallbackCopy", Runner::library, "", "1.3", 2, 0, Source::plain, OldDest::none,
     Quirk::refuse_offload, V::converted, {V::absent, V::converted}},
    {"LibraryReplaceHotJournal", Runner::library, "", "1.3", 2, 0, Source::plain,
     OldDest::hot_journal, Quirk::none, V::converted, {V::absent, V::old_dest, V::converted}},
    {"LibraryNoReplace", Runner::options, "no-replace", "1.3", 2, 0, Source::plain, OldDest::none,
     Quirk::none, V::converted, {V::absent, V::converted}},
    {"LibraryNoReplaceOrphanJournal", Runner::options, "no-replace", "1.3", 2, 0, Source::plain,
     OldDest::orphan_journal, Quirk::none, V::converted, {V::absent, V::converted}},
    {"LibraryNoReplaceLinkFallback", Runner::options, "no-replace", "1.3", 2, 0, Source::plain,
     OldDest::none, Quirk::refuse_noreplace, V::converted, {V::absent, V::converted}},
    {"LibraryKeepDestinationFailedStep", Runner::options, "keep-destination", "1.3", 2, 0,
     Source::failing_step, OldDest::plain, Quirk::none, V::old_dest, {V::old_dest}},
    {"LibraryFailedStep", Runner::options, "none", "1.3", 2, 0, Source::failing_step,
     OldDest::hot_journal, Quirk::none, V::unconverted, {V::absent, V::old_dest, V::unconverted}},
    {"LibraryGuardedInPlaceHotJournal", Runner::options, "in-place-guarded", "1.3", 2, 0,
     Source::hot_journal, OldDest::is_source, Quirk::none, V::converted,
     {V::old_dest, V::converted}},
    {"LibraryGuardedInPlaceWal", Runner::options, "in-place-guarded", "1.3", 2, 0, Source::wal,
     OldDest::is_source, Quirk::none, V::converted, {V::old_dest, V::converted}},
    {"LibraryInPlace", Runner::library, "", "1.3", 2, 0, Source::plain, OldDest::is_source,
     Quirk::none, V::converted, {V::old_dest, V::converted}},
    {"ToolConvert", Runner::tool, "--force", "1.3", 2, 0, Source::plain, OldDest::plain,
     Quirk::none, V::converted, {V::old_dest, V::converted}},
    {"ToolReplaceHotJournal", Runner::tool, "--force", "1.3", 2, 0, Source::plain,
     OldDest::hot_journal, Quirk::none, V::converted, {V::absent, V::old_dest, V::converted}},
    {"ToolConvertNew", Runner::tool, "", "1.3", 2, 0, Source::plain, OldDest::none, Quirk::none,
     V::converted, {V::absent, V::converted}},
    {"ToolInPlace", Runner::tool, "--in-place", "1.3", 2, 0, Source::plain, OldDest::is_source,
     Quirk::none, V::converted, {V::old_dest, V::converted}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Conversions, PowerLoss, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& in_info) {
                             return in_info.param.name;
                         });

}  // namespace
