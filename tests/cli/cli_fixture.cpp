/*
 * Builds the session files that the end-to-end tests feed to the tool, and reads back what it
 * leaves in text, folders and databases. To interrupt a run at a chosen moment, interrupt_when
 * polls through watch_until, stops the process, tests the condition again and only then signals.
 * The conditions are callables from the test, run in the test's own process while the tool works.
 */
#include "cli/cli_fixture.h"

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace cli_test {

std::string CliTest::sample(const std::string& in_name, const std::string& in_version) {
    const std::string file = path(in_name);
    test_support::build_sample_session(file, in_version);
    return file;
}

std::string CliTest::session_failing_upgrade(const std::string& in_name) {
    const std::string file = sample(in_name, "1.3");
    test_support::exec_sql(file, "DROP TABLE plug_scope");
    return file;
}

std::string CliTest::not_a_database(const std::string& in_name) {
    const std::string file = path(in_name);
    test_support::write_file(file, std::string(4096, 'x'));
    return file;
}

std::string CliTest::database_without_info(const std::string& in_name) {
    const std::string file = path(in_name);
    test_support::exec_sql(file,
                           "CREATE TABLE notes ( id integer, text text ); "
                           "INSERT INTO notes VALUES (1, 'hello');");
    return file;
}

std::vector<std::string> table_names(const std::string& in_db_path) {
    std::vector<std::string> names;
    for (const auto& row : test_support::query(
             in_db_path, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        // SQLite's default ordering compares bytes, so capitals sort before small letters.
        names.push_back(row.at(0).bytes);
    }
    return names;
}

nlohmann::json parse_json(const std::string& in_text) {
    try {
        return nlohmann::json::parse(in_text);
    } catch (const nlohmann::json::exception& error) {
        // A non-fatal failure: the test runs on with the JSON null returned below.
        ADD_FAILURE() << "not JSON (" << error.what() << "):\n" << in_text;
        return nullptr;
    }
}

std::vector<std::string> lines_of(const std::string& in_text) {
    std::vector<std::string> lines;
    std::istringstream stream(in_text);
    std::string line;
    // A final newline adds no empty line, but blank lines inside count: "a\n\nb\n" gives "a", "",
    // "b".
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

TemporaryFolderOverride::TemporaryFolderOverride(const std::string& in_folder) {
    const char* previous = std::getenv("TMPDIR");
    m_had_previous = previous != nullptr;
    if (m_had_previous) {
        // Copied before setenv, which may invalidate the pointer getenv returned.
        m_previous = previous;
    }
    ::setenv("TMPDIR", in_folder.c_str(), 1);
}

TemporaryFolderOverride::~TemporaryFolderOverride() {
    // The flag tells an unset variable from one set to an empty string.
    if (m_had_previous) {
        ::setenv("TMPDIR", m_previous.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

std::string scratch_in(const std::string& in_folder) {
    for (const std::string& name : folder_entries(in_folder)) {
        if (name.rfind(kScratchPrefix, 0) == 0 &&
            name.find('-', sizeof kScratchPrefix) == std::string::npos) {
            return in_folder + "/" + name;
        }
    }
    return "";
}

bool watch_until(const RunningTool& in_tool, const std::function<bool()>& in_condition) {
    while (in_tool.running()) {
        if (in_condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // One last look, since the condition may have come true between the final poll and the exit.
    return in_condition();
}

InterruptedRun interrupt_when(const std::vector<std::string>& in_arguments,
                              const std::string& in_folder,
                              const std::function<bool()>& in_condition) {
    RunningTool running(in_arguments, in_folder);
    InterruptedRun interrupted;
    // The tool keeps running between the poll and the stop, so the first answer may be stale; the
    // second is taken while it stands still.
    interrupted.caught = watch_until(running, in_condition) && running.pause() && in_condition();
    if (interrupted.caught) {
        // Stays pending while the process is stopped and takes effect once it resumes.
        running.send(SIGINT);
    }
    // Needed uncaught too: the pause may have worked and the second check failed, and a stopped
    // tool never ends.
    running.resume();
    interrupted.run = running.finish();
    return interrupted;
}

std::string integrity_of(const std::string& in_path) {
    const auto rows = test_support::query(in_path, "PRAGMA integrity_check");
    // Only the first row is returned; a damaged database can report several.
    return rows.empty() ? "" : rows[0].at(0).bytes;
}

bool contains(const std::string& in_text, const std::string& in_part) {
    return in_text.find(in_part) != std::string::npos;
}

}  // namespace cli_test
