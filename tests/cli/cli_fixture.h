// What the end-to-end tests share: a folder with sample sessions, and small readers of what the
// tool printed and left on disk.
#ifndef MIXER_SESSION_TESTS_CLI_CLI_FIXTURE_H
#define MIXER_SESSION_TESTS_CLI_CLI_FIXTURE_H

#include "cli/tool_runner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace cli_test {

// A temporary folder where each test builds the sessions it needs.
class CliTest : public ::testing::Test {
  protected:
    // Builds a sample session ("1.3" or "2.0") named in_name in the folder; returns its path.
    std::string sample(const std::string& in_name, const std::string& in_version);
    // A 1.3 sample without table plug_scope: the upgrade fails at its DROP and rolls back.
    std::string session_failing_upgrade(const std::string& in_name);
    // A file that is not a database.
    std::string not_a_database(const std::string& in_name);
    // An SQLite database without table info.
    std::string database_without_info(const std::string& in_name);

    std::string path(const std::string& in_name) const { return m_dir.file(in_name); }
    const std::string& folder() const { return m_dir.path(); }

    ToolRun tool(const std::vector<std::string>& in_arguments) {
        return run_tool(in_arguments, folder());
    }

  private:
    test_support::TempDir m_dir;
};

using test_support::folder_entries;
using test_support::scratch_files;

// The names of a database's tables, sorted.
std::vector<std::string> table_names(const std::string& in_db_path);

using test_support::stored_version;

// Parses JSON; fails the test (and yields null) when the text is not JSON.
nlohmann::json parse_json(const std::string& in_text);

// The lines of a text.
std::vector<std::string> lines_of(const std::string& in_text);

bool contains(const std::string& in_text, const std::string& in_part);

// The temporary folder the tool sees (TMPDIR), for the lifetime of the object.
class TemporaryFolderOverride {
  public:
    explicit TemporaryFolderOverride(const std::string& in_folder);
    ~TemporaryFolderOverride();
    TemporaryFolderOverride(const TemporaryFolderOverride&) = delete;
    TemporaryFolderOverride& operator=(const TemporaryFolderOverride&) = delete;

  private:
    bool m_had_previous = false;
    std::string m_previous;
};

// The library's temporary files start with this.
constexpr const char kScratchPrefix[] = ".msconv-";

// The library's temporary file in the folder (not its journal), or "".
std::string scratch_in(const std::string& in_folder);

// Watches until in_condition holds, or the tool has ended; whether the condition was met.
bool watch_until(const RunningTool& in_tool, const std::function<bool()>& in_condition);

// A run interrupted (SIGINT) at a chosen moment, and whether the interrupt came at it.
struct InterruptedRun {
    ToolRun run;
    bool caught = false;
};

// Runs the tool in in_folder; once in_condition holds, stops it (SIGSTOP), and interrupts it only
// if the condition still holds while it is stopped, then lets it go on to its end. A run that
// ended before, or passed the moment meanwhile, is not interrupted (caught false).
InterruptedRun interrupt_when(const std::vector<std::string>& in_arguments,
                              const std::string& in_folder,
                              const std::function<bool()>& in_condition);

// What PRAGMA integrity_check says of the database: "ok" for a sound one.
std::string integrity_of(const std::string& in_path);

}  // namespace cli_test

#endif
