// What the reliability suites share: the three migration steps as conversion calls, the outcome
// of one call, and the check that a file after a failure holds one of the two allowed states.
#ifndef MIXER_SESSION_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H
#define MIXER_SESSION_TESTS_RELIABILITY_RELIABILITY_SUPPORT_H

#include "support/test_support.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace reliability {

// One migration step as the host asks for it: the sample session it starts from and the version
// requested.
struct StepCase {
    const char* name;
    const char* sample;
    std::int32_t major;
    std::int32_t minor;
};
extern const StepCase kUpgrade;
extern const StepCase kDowngrade;
extern const StepCase kDefaultMigration;
extern const StepCase kAllSteps[3];
// Names a step in test output.
void PrintTo(const StepCase& in_step, std::ostream* out);

// What left one conversion call.
enum class Outcome {
    returned_true,
    returned_false,
    sqlite_error,      // the sqlite_error_base family
    filesystem_error,  // boost::filesystem::filesystem_error
    bad_alloc,
    other_exception,
};
const char* outcome_name(Outcome in_outcome);

// Calls KVTR_ConvertSession for in_step and classifies what left it. Allocates nothing of its
// own, so that it can run while allocations are being made to fail.
Outcome convert(const char* in_source, const char* in_dest, const StepCase& in_step) noexcept;
inline Outcome convert(const std::string& in_source, const std::string& in_dest,
                       const StepCase& in_step) noexcept {
    return convert(in_source.c_str(), in_dest.c_str(), in_step);
}

// Copies a file byte for byte (the test's own copy, not the library's).
void copy_file(const std::string& in_from, const std::string& in_to);

// Opens the database read-write, as the next user of the file would (which plays back a hot
// journal or WAL), and returns the first row of PRAGMA integrity_check, or the open's or the
// check's error text.
std::string reopen_and_check(const std::string& in_path);

// The two states a file may be in after an interrupted or failed conversion.
struct States {
    test_support::DatabaseDump unconverted;
    test_support::DatabaseDump converted;
};
enum class State { unconverted, converted, neither };
const char* state_name(State in_state);

// Which of the two states in_path holds (after reopen_and_check).
State state_of(const std::string& in_path, const States& in_states);

// Builds the sample session of in_step at in_path; with in_wal the file is left in WAL mode.
void build_session(const std::string& in_path, const StepCase& in_step, bool in_wal);

// The two states for converting in_template with in_step: its own content, and what an
// undisturbed conversion of a copy of it gives. in_scratch is a folder for the reference run.
States reference_states(const std::string& in_template, const StepCase& in_step,
                        const std::string& in_scratch);

// Removes a database file and its -journal, -wal and -shm companions.
void remove_database(const std::string& in_path);

// Lets threads start their calls at the same moment.
class StartGate {
  public:
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_opened.wait(lock, [this] { return m_open; });
    }
    void open() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

}  // namespace reliability

#endif
