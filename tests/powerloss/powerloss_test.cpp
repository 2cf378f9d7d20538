// Power loss during one conversion, library and tool: every file-system call of a real run is
// recorded (recorder.c), then the states a cut could leave at each sync and between syncs are
// rebuilt (crash_model.h), opened with the real SQLite and checked:
// - the source is byte-for-byte intact;
// - DEST is absent, the old DEST, the unconverted copy or exactly the converted result, and never
//   a malformed database;
// - once the call returned true (or the tool exited with success), only the converted result.
#include "crash_model.h"
#include "record_format.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

ProgramRun run_recorded(const std::vector<std::string>& in_arguments, const std::string& in_folder,
                        const std::string& in_log, bool in_refuse_offload) {
    const std::string output_path = in_log + ".out";
    const pid_t child = fork();
    if (child == 0) {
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
        if (in_refuse_offload) {
            setenv(POWERLOSS_ENV_REFUSE_OFFLOAD, "1", 1);
        }
        const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    run.output = test_support::read_file(output_path);
    return run;
}

// --- the scenarios -----------------------------------------------------------------------------

enum class OldDest {
    none,         // DEST does not exist
    plain,        // DEST is another session
    hot_journal,  // DEST is another session whose writer crashed: a hot journal lies beside it
};

struct Scenario {
    std::string name;
    bool tool = false;
    std::string source_version;
    int major = 0;
    int minor = 0;
    OldDest old_dest = OldDest::none;
    bool refuse_offload = false;  // the kernel refuses copy_file_range and sendfile (EXDEV)
};

std::ostream& operator<<(std::ostream& out, const Scenario& scenario) {
    return out << scenario.name;
}

// The checks, each with its own line in the list of known failures.
const char* const kProperties[] = {"source_intact", "during_copy", "during_step", "after_success"};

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

// Leaves the database at in_path as a writer that crashed mid-transaction leaves it: changed
// pages spilled into the file, their old content in a hot journal beside it.
void crash_a_writer(const std::string& in_path) {
    const pid_t child = fork();
    if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(in_path.c_str(), &db);
        const int result = sqlite3_exec(db,
                                        "PRAGMA cache_size = 10; BEGIN;"
                                        " UPDATE powerloss_filler SET v = printf('%0800d', -id);",
                                        nullptr, nullptr, nullptr);
        _exit(result == SQLITE_OK ? 0 : 1);  // no commit, no close
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void prepare_old_dest(const std::string& in_path, OldDest in_kind) {
    if (in_kind == OldDest::none) {
        return;
    }
    test_support::build_sample_session(in_path, "2.0");
    add_filler(in_path);
    if (in_kind == OldDest::hot_journal) {
        crash_a_writer(in_path);
    }
}

struct Tally {
    std::size_t cut_points = 0;
    std::size_t states = 0;
    std::size_t distinct = 0;
    std::map<Verdict, std::size_t> verdicts;
    std::map<std::string, std::size_t> violations;
    std::map<std::string, std::vector<std::string>> examples;
};

class PowerLoss : public ::testing::TestWithParam<Scenario> {
  protected:
    void SetUp() override {
        m_folder = fs::canonical(m_temp.path()).string() + "/volume";
        m_check = fs::canonical(m_temp.path()).string() + "/check";
        m_log = fs::canonical(m_temp.path()).string() + "/calls.log";
        fs::create_directory(m_folder);
        fs::create_directory(m_check);
    }

    // Reads a database made of in_files (a folder's files), by name.
    Reading read_state(const Files& in_files, const std::string& in_name) {
        powerloss::write_folder(m_check, in_files);
        return read_database(m_check + "/" + in_name);
    }

    ProgramRun run(const Scenario& in_scenario) {
        if (in_scenario.tool) {
            return run_recorded(
                {SESSION_CONVERT_BIN, "convert", kSourceName, kDestName, "--to",
                 std::to_string(in_scenario.major) + "." + std::to_string(in_scenario.minor),
                 "--force"},
                m_folder, m_log, in_scenario.refuse_offload);
        }
        return run_recorded(
            {POWERLOSS_DRIVER, m_folder + "/" + kSourceName, m_folder + "/" + kDestName, "1",
             std::to_string(in_scenario.major), std::to_string(in_scenario.minor)},
            m_folder, m_log, in_scenario.refuse_offload);
    }

    test_support::TempDir m_temp;
    std::string m_folder;
    std::string m_check;
    std::string m_log;
};

// The cut points: before and after every change and sync, evenly thinned between syncs when
// there are too many, always with the start, the end and the moment of success.
std::vector<std::size_t> cut_points(const CrashModel& in_model, std::size_t in_success) {
    std::set<std::size_t> must{0, in_model.event_count(), in_success};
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

// The index of the first event that creates a journal: the step begins there; the copy is over.
std::size_t step_start(const std::vector<powerloss::Event>& in_events) {
    for (std::size_t i = 0; i < in_events.size(); ++i) {
        const powerloss::Event& event = in_events[i];
        const std::string suffix = "-journal";
        if (event.type == POWERLOSS_OPEN && (event.flags & POWERLOSS_OPEN_CREATED) &&
            event.first.size() > suffix.size() &&
            event.first.compare(event.first.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return i;
        }
    }
    return in_events.size();
}

// The first cut that lies after success: after the mark of a true return, or the end of a
// successful tool run.
std::size_t success_cut(const std::vector<powerloss::Event>& in_events, bool in_tool) {
    if (!in_tool) {
        for (std::size_t i = 0; i < in_events.size(); ++i) {
            if (in_events[i].type == POWERLOSS_MARK && in_events[i].first == "returned true") {
                return i + 1;
            }
        }
    }
    return in_events.size();
}

// What the recording VFS would note for a recorded call, or "" for calls it does not see (opens,
// syncs of a folder).
std::string vfs_note(const powerloss::Event& in_event,
                     const std::map<std::int64_t, std::string>& in_files) {
    const auto file = in_files.find(in_event.id);
    switch (in_event.type) {
        case POWERLOSS_WRITE:
            return "vfs write " + file->second + " " + std::to_string(in_event.data.size()) + "@" +
                   std::to_string(in_event.offset);
        case POWERLOSS_TRUNCATE:
            return "vfs truncate " + file->second + " " + std::to_string(in_event.offset);
        case POWERLOSS_SYNC:
            return file == in_files.end() ? "" : "vfs sync " + file->second;
        case POWERLOSS_UNLINK:
            return "vfs delete " + in_event.first;
        default:
            return "";
    }
}

// Once the step has begun only SQLite changes files: each call the recorder saw must be one the
// recording VFS noted right after it, in the same order, and the other way round. Returns the
// disagreements; out_matched counts the calls both saw.
std::vector<std::string> compare_with_vfs(const std::vector<powerloss::Event>& in_events,
                                          std::size_t in_step, std::size_t& out_matched) {
    std::map<std::int64_t, std::string> files;  // open id to name, folders left out
    std::vector<std::string> pending;
    std::vector<std::string> disagreements;
    out_matched = 0;
    for (std::size_t i = 0; i < in_events.size(); ++i) {
        const powerloss::Event& event = in_events[i];
        if (event.type == POWERLOSS_OPEN && !(event.flags & POWERLOSS_OPEN_FOLDER)) {
            files[event.id] = event.first;
        }
        if (i < in_step) {
            continue;
        }
        if (event.type == POWERLOSS_MARK && event.first.compare(0, 4, "vfs ") == 0) {
            if (pending.empty() || pending.front() != event.first) {
                disagreements.push_back("the VFS noted '" + event.first + "', the recorder saw '" +
                                        (pending.empty() ? "nothing" : pending.front()) + "'");
            }
            if (!pending.empty()) {
                pending.erase(pending.begin());
                ++out_matched;
            }
            continue;
        }
        const std::string note = vfs_note(event, files);
        if (!note.empty()) {
            pending.push_back(note);
        }
    }
    for (const std::string& left : pending) {
        disagreements.push_back("the recorder saw '" + left + "', the VFS noted nothing");
    }
    return disagreements;
}

// The files a check of DEST depends on.
std::string relevant_files(const Files& in_files) {
    std::string key;
    for (const auto& [name, content] : in_files) {
        if (name.compare(0, std::string(kDestName).size(), kDestName) == 0) {
            key += name + '\0' + std::to_string(content.size()) + '\0' + content;
        }
    }
    return key;
}

TEST_P(PowerLoss, EveryCutLeavesTheOldFileOrTheNewOne) {
    const Scenario& scenario = GetParam();
    if (scenario.tool && std::string(SESSION_CONVERT_BIN).empty()) {
        GTEST_SKIP() << "session-convert is not built";
    }
    const std::string source = m_folder + "/" + kSourceName;
    const std::string dest = m_folder + "/" + kDestName;
    test_support::build_sample_session(source, scenario.source_version);
    ASSERT_NO_FATAL_FAILURE(prepare_old_dest(dest, scenario.old_dest));
    const Files initial = powerloss::snapshot_folder(m_folder);

    const ProgramRun result = run(scenario);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::vector<powerloss::Event> events = powerloss::read_log(m_log);
    const CrashModel model(initial, events);

    // The recorder saw every change: replaying the whole log rebuilds the folder exactly.
    const Files final_files = powerloss::snapshot_folder(m_folder);
    const Files replayed = model.state_after(model.event_count(), {Choice::Kind::everything, 0, 0});
    ASSERT_EQ(replayed.size(), final_files.size());
    for (const auto& [name, content] : final_files) {
        ASSERT_TRUE(replayed.count(name)) << name << " missing from the replay";
        ASSERT_TRUE(replayed.at(name) == content) << name << " differs in the replay";
    }

    // The references: the three acceptable databases.
    const Reading unconverted = read_state({{kDestName, initial.at(kSourceName)}}, kDestName);
    const Reading converted = read_state(final_files, kDestName);
    ASSERT_TRUE(unconverted.ok && converted.ok) << unconverted.text << converted.text;
    ASSERT_NE(unconverted.text, converted.text) << "the run converted nothing";
    Reading old_dest;
    if (scenario.old_dest != OldDest::none) {
        old_dest = read_state(initial, kDestName);
        ASSERT_TRUE(old_dest.ok) << old_dest.text;
    }
    if (scenario.old_dest == OldDest::hot_journal) {
        // The journal matters: without it the old DEST reads differently.
        const Reading without_journal = read_state({{kDestName, initial.at(kDestName)}}, kDestName);
        ASSERT_NE(without_journal.text, old_dest.text);
    }

    const std::size_t step = step_start(events);
    const std::size_t success = success_cut(events, scenario.tool);
    ASSERT_LT(step, events.size()) << "no journal was created";
    std::size_t vfs_matched = 0;
    if (!scenario.tool) {
        const std::vector<std::string> disagreements = compare_with_vfs(events, step, vfs_matched);
        EXPECT_TRUE(disagreements.empty()) << disagreements.front();
        EXPECT_GT(vfs_matched, 0u);
    }
    Tally tally;
    std::map<std::string, Verdict> verdict_cache;
    std::map<std::string, std::string> detail_cache;
    for (std::size_t cut : cut_points(model, success)) {
        ++tally.cut_points;
        const std::string property =
            cut >= success ? "after_success" : (cut <= step ? "during_copy" : "during_step");
        for (const Choice& choice : choices(model, cut)) {
            const Files state = model.state_after(cut, choice);
            ++tally.states;
            const auto violation = [&](const std::string& in_property, const std::string& in_what) {
                ++tally.violations[in_property];
                std::vector<std::string>& examples = tally.examples[in_property];
                if (examples.size() < 4) {
                    examples.push_back("cut before " + powerloss::describe(events, cut) + " (" +
                                       powerloss::to_text(choice) + "): " + in_what);
                }
            };
            if (!state.count(kSourceName) || state.at(kSourceName) != initial.at(kSourceName)) {
                violation("source_intact", "the source changed");
            }
            const std::string key = relevant_files(state);
            if (!verdict_cache.count(key)) {
                ++tally.distinct;
                Verdict verdict = Verdict::absent;
                std::string detail;
                if (state.count(kDestName)) {
                    const Reading reading = read_state(state, kDestName);
                    detail = reading.ok ? "" : one_line(reading.text);
                    if (!reading.ok) {
                        verdict = Verdict::malformed;
                    } else if (reading.text == converted.text) {
                        verdict = Verdict::converted;
                    } else if (reading.text == unconverted.text) {
                        verdict = Verdict::unconverted;
                    } else if (old_dest.ok && reading.text == old_dest.text) {
                        verdict = Verdict::old_dest;
                    } else {
                        verdict = Verdict::other;
                        detail =
                            std::to_string(state.at(kDestName).size()) + " bytes" +
                            (state.count(std::string(kDestName) + "-journal") ? ", with a journal"
                                                                              : "");
                    }
                }
                verdict_cache[key] = verdict;
                detail_cache[key] = detail;
            }
            const Verdict verdict = verdict_cache[key];
            ++tally.verdicts[verdict];
            const bool acceptable = property == "after_success" ? verdict == Verdict::converted
                                                                : verdict != Verdict::other &&
                                                                      verdict != Verdict::malformed;
            if (!acceptable) {
                violation(property,
                          std::string("DEST is ") + verdict_name(verdict) +
                              (detail_cache[key].empty() ? "" : " (" + detail_cache[key] + ")"));
            }
        }
    }

    const std::size_t calls = std::count_if(events.begin(), events.end(), [](const auto& event) {
        return event.type != POWERLOSS_MARK;
    });
    std::cout << "[ powerloss ] " << scenario.name << ": " << calls << " recorded calls, "
              << model.sync_events().size() << " syncs, " << tally.cut_points << " cut points, "
              << tally.states << " states, " << tally.distinct << " distinct DEST states opened";
    if (!scenario.tool) {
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

const Scenario kScenarios[] = {
    {"LibraryUpgrade", false, "1.3", 2, 0, OldDest::none, false},
    {"LibraryDowngrade", false, "2.0", 1, 3, OldDest::none, false},
    {"LibraryDefault", false, "2.0", 2, 0, OldDest::none, false},
    {"LibraryUpgradeFallbackCopy", false, "1.3", 2, 0, OldDest::none, true},
    {"LibraryReplaceHotJournal", false, "1.3", 2, 0, OldDest::hot_journal, false},
    {"ToolConvert", true, "1.3", 2, 0, OldDest::plain, false},
    {"ToolReplaceHotJournal", true, "1.3", 2, 0, OldDest::hot_journal, false},
};

INSTANTIATE_TEST_SUITE_P(Conversions, PowerLoss, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& in_info) {
                             return in_info.param.name;
                         });

}  // namespace
