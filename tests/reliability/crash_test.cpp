// A conversion killed with SIGKILL at points spread over the whole call: the source never
// changes, a destination whose copy was complete reopens as the unconverted copy or the complete
// conversion, and running the same conversion again gives exactly the undisturbed result (no
// stale journal from the killed run reaches the fresh copy). In place, the file reopens as it
// was before or after, never in between.
#include "reliability/fault_vfs.h"
#include "reliability/reliability_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using reliability::Outcome;
using reliability::State;
using reliability::StepCase;

// A 1.3 session of a few megabytes: many snapshots, chainers, plugs and scope rows, so that the
// copy and the step both take long enough to be interrupted at many places.
void build_large_session(const std::string& in_path) {
    reliability::build_session(in_path, reliability::kUpgrade, false);
    test_support::exec_sql(
        in_path,
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 2099) "
        "INSERT INTO snapshot (id, number, name, note, info, scope_id) "
        "SELECT i, i * 10, 'Snapshot ' || i, hex(randomblob(100)), 'info ' || i, 1 + i % 3 "
        "FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 599) "
        "INSERT INTO chainer (id, cluster_type_id, track_index, name) "
        "SELECT i, i % 5, i, 'Channel ' || i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3999) "
        "INSERT INTO plug (id, chainer_id, slot, plugin_name, plugin_id, disabled, side_chain, "
        "recall_safe, hot_plugin, vendor_name) "
        "SELECT 100 + i, 100 + i / 8, i % 8, 'Plug-in ' || i, i, 'false', 'true', 'false', -1, "
        "hex(randomblob(20)) FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3999) "
        "INSERT INTO plug_scope (id, snapshot_id, slot, in_scope) "
        "SELECT 100 + i, 100 + i / 2, i % 2, 'true' FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 3999) "
        "INSERT INTO chainer_scope (id, snapshot_id, chainer_id, in_scope) "
        "SELECT 100 + i, 100 + i / 2, 100 + i % 2, 'false' FROM n;"
        "COMMIT;");
}

// The default migration from the large 1.3 session.
const StepCase kDefaultOn13{"default", "1.3", 1, 3};

// How a run of the conversion is stopped: SIGKILL before a chosen file call of SQLite's, SIGKILL
// after a delay, or SIGXFSZ (deadly by default) when a write passes a file-size limit, which
// stops the preparation's copy half way just as surely.
enum class Killer { vfs_call, timer, file_size_limit };

struct CrashCase {
    const char* name;
    StepCase step;
    bool in_place;
    Killer killer;
    int points;  // kill points spread over the call
};

void PrintTo(const CrashCase& in_case, std::ostream* out) {
    *out << in_case.name;
}

// Runs the conversion in a child that the shim kills just before (or, with in_after, just after)
// its in_nth mutating file call. Returns the child's outcome, or -1 when it was killed.
int convert_killed_at_call(const std::string& in_source, const std::string& in_dest,
                           const StepCase& in_step, std::int64_t in_nth, bool in_after) {
    return test_support::run_in_child(
        [&] {
            if (in_after) {
                fault_vfs::kill_after(in_nth);
            } else {
                fault_vfs::kill_at(in_nth);
            }
            return static_cast<int>(reliability::convert(in_source, in_dest, in_step));
        },
        false);
}

// Counts the mutating file calls of an undisturbed conversion, in a child like the killed runs.
std::int64_t mutating_calls_of(const std::string& in_source, const std::string& in_dest,
                               const StepCase& in_step) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "pipe";
        return 0;
    }
    const int status = test_support::run_in_child(
        [&] {
            fault_vfs::count_only();
            const Outcome outcome = reliability::convert(in_source, in_dest, in_step);
            const std::int64_t calls = fault_vfs::mutating_calls();
            const bool written = ::write(pipe_fds[1], &calls, sizeof calls) == sizeof calls;
            return outcome == Outcome::returned_true && written ? 0 : 1;
        },
        false);
    std::int64_t calls = 0;
    const bool read = ::read(pipe_fds[0], &calls, sizeof calls) == sizeof calls;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(read);
    return calls;
}

// Runs the conversion in a child and kills it in_delay after the child starts the call; returns
// the child's outcome, or -1 when it was killed. With a negative delay the child runs to its end
// and out_duration receives how long the call took.
int convert_killed_after(const std::string& in_source, const std::string& in_dest,
                         const StepCase& in_step, std::chrono::microseconds in_delay,
                         std::chrono::microseconds* out_duration = nullptr) {
    int started[2];
    if (::pipe(started) != 0) {
        ADD_FAILURE() << "pipe";
        return -2;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(started[0]);
        const char go = 1;
        if (::write(started[1], &go, 1) != 1) {
            ::_exit(120);
        }
        ::_exit(static_cast<int>(reliability::convert(in_source, in_dest, in_step)));
    }
    ::close(started[1]);
    char go = 0;
    const bool child_started = ::read(started[0], &go, 1) == 1;
    ::close(started[0]);
    const auto start = std::chrono::steady_clock::now();
    if (child_started && in_delay.count() >= 0) {
        std::this_thread::sleep_for(in_delay);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (out_duration != nullptr) {
        *out_duration = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the conversion in a child whose files may not grow past in_limit bytes, with SIGXFSZ left
// deadly; returns the child's outcome, or -1 when it was killed.
int convert_killed_past_size(const std::string& in_source, const std::string& in_dest,
                             const StepCase& in_step, rlim_t in_limit) {
    return test_support::run_in_child(
        [&] {
            const struct rlimit no_core = {0, 0};
            const struct rlimit limit = {in_limit, in_limit};
            std::signal(SIGXFSZ, SIG_DFL);
            if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 100;
            }
            return static_cast<int>(reliability::convert(in_source, in_dest, in_step));
        },
        false);
}

// in_count points from 1 to in_last, denser at both ends where the preparation's and the
// commit's few calls are.
std::set<std::int64_t> spread(std::int64_t in_last, int in_count) {
    std::set<std::int64_t> points;
    for (std::int64_t edge = 1; edge <= 4 && edge <= in_last; ++edge) {
        points.insert(edge);
        points.insert(in_last + 1 - edge);
    }
    for (int i = 0; i < in_count; ++i) {
        points.insert(1 + (in_last - 1) * i / std::max(1, in_count - 1));
    }
    return points;
}

class CrashDuringConversion : public ::testing::TestWithParam<CrashCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fault_vfs::install());
        templ = dir.file("template.session");
        build_large_session(templ);
        template_bytes = test_support::read_file(templ);
        states = reliability::reference_states(templ, GetParam().step, dir.path());
        source = dir.file("source.session");
        dest = GetParam().in_place ? source : dir.file("dest.session");
    }

    // The source as built, and no destination yet.
    void fresh_files() {
        reliability::remove_database(source);
        reliability::remove_database(dest);
        reliability::copy_file(templ, source);
    }

    // Everything that must hold after the run that ended with in_status (-1: killed).
    void check_after(int in_status, const std::string& in_where) {
        const CrashCase& c = GetParam();
        if (!c.in_place) {
            EXPECT_TRUE(test_support::read_file(source) == template_bytes)
                << "the source changed: " << in_where;
            EXPECT_FALSE(test_support::file_exists(source + "-journal")) << in_where;
        }
        if (in_status != -1) {
            EXPECT_EQ(static_cast<int>(Outcome::returned_true), in_status) << in_where;
        }
        // A conversion into another file works on a scratch copy beside it: until the committed
        // copy takes its name, there is no destination at all. Otherwise it reopens in one of
        // the two states (in place) or converted.
        bool copy_complete = true;
        if (!c.in_place && !test_support::file_exists(dest)) {
            copy_complete = false;
            ++m_before_copy;
        }
        // The killed run's files are inspected through a copy, so that the rerun below meets
        // them exactly as the kill left them, hot journal included.
        State state = State::neither;
        if (copy_complete) {
            const std::string inspect = dir.file("inspect.session");
            reliability::remove_database(inspect);
            for (const char* suffix : {"", "-journal", "-wal"}) {
                if (test_support::file_exists(dest + suffix)) {
                    reliability::copy_file(dest + suffix, inspect + suffix);
                }
            }
            m_hot_journals += test_support::file_exists(dest + "-journal") ? 1 : 0;
            EXPECT_EQ("ok", reliability::reopen_and_check(inspect)) << in_where;
            state = reliability::state_of(inspect, states);
            reliability::remove_database(inspect);
            EXPECT_NE(State::neither, state) << in_where;
            if (in_status != -1 || !c.in_place) {
                EXPECT_EQ(State::converted, state) << in_where;
            }
            ++(state == State::converted ? m_after : m_unconverted);
        }
        // The same call again gives exactly the undisturbed result. In place, a file that is
        // already converted is left as it is.
        if (!(c.in_place && state == State::converted)) {
            EXPECT_EQ(Outcome::returned_true, reliability::convert(source, dest, c.step))
                << "rerun: " << in_where;
            EXPECT_EQ(State::converted, reliability::state_of(dest, states))
                << "rerun: " << in_where;
            EXPECT_FALSE(test_support::file_exists(dest + "-journal")) << in_where;
        }
        // The rerun cleared what the killed run left beside the destination.
        EXPECT_EQ(std::vector<std::string>{}, test_support::scratch_files(dir.path())) << in_where;
    }

    void report(int in_kills) {
        std::printf(
            "[ crash ] %s (%zu bytes): %d kills; no destination yet %d, unconverted %d (%d with "
            "a journal left), converted %d\n",
            GetParam().name, template_bytes.size(), in_kills, m_before_copy, m_unconverted,
            m_hot_journals, m_after);
    }

    test_support::TempDir dir;
    std::string templ;
    std::string template_bytes;
    std::string source;
    std::string dest;
    reliability::States states;
    int m_before_copy = 0;
    int m_unconverted = 0;
    int m_after = 0;
    int m_hot_journals = 0;
};

TEST_P(CrashDuringConversion, KilledAnywhereLosesNothing) {
    const CrashCase& c = GetParam();
    int kills = 0;
    if (c.killer == Killer::vfs_call) {
        fresh_files();
        const std::int64_t total = mutating_calls_of(source, dest, c.step);
        ASSERT_GT(total, 10) << "too few calls to spread kills over";
        // Before each chosen call, and after each of the last calls (the commit's), so that
        // kills land on both sides of the commit.
        std::vector<std::pair<std::int64_t, bool>> points;
        for (const std::int64_t nth : spread(total, c.points)) {
            points.emplace_back(nth, false);
        }
        for (std::int64_t nth = std::max<std::int64_t>(1, total - 2); nth <= total; ++nth) {
            points.emplace_back(nth, true);
        }
        for (const auto& point : points) {
            fresh_files();
            const int status =
                convert_killed_at_call(source, dest, c.step, point.first, point.second);
            const std::string where = std::string("killed ") + (point.second ? "after" : "before") +
                                      " call " + std::to_string(point.first) + " of " +
                                      std::to_string(total);
            EXPECT_EQ(-1, status) << where << ": not reached";
            kills += status == -1 ? 1 : 0;
            check_after(status, where);
            if (HasFailure()) {
                break;
            }
        }
    } else if (c.killer == Killer::file_size_limit) {
        // From a tenth of the source's size, which cuts the copy, to half again its size, which
        // the conversion's own writes pass.
        const std::size_t size = template_bytes.size();
        for (int i = 0; i < c.points; ++i) {
            fresh_files();
            const rlim_t limit = size / 10 + (size * 14 / 10) * i / (c.points - 1);
            const int status = convert_killed_past_size(source, dest, c.step, limit);
            kills += status == -1 ? 1 : 0;
            check_after(status, "killed past " + std::to_string(limit) + " bytes");
            if (HasFailure()) {
                break;
            }
        }
    } else {
        fresh_files();
        std::chrono::microseconds duration{0};
        ASSERT_EQ(
            static_cast<int>(Outcome::returned_true),
            convert_killed_after(source, dest, c.step, std::chrono::microseconds(-1), &duration));
        for (int i = 0; i < c.points; ++i) {
            fresh_files();
            // Half the kills in the first fifth of the call, where the preparation copies; the
            // rest up to half again the undisturbed duration, where late kills find it done.
            const int half = c.points / 2;
            const long long total = duration.count();
            const std::chrono::microseconds delay(
                i < half ? total * i / (5 * half)
                         : total / 5 + (total * 13 / 10) * (i - half) / (c.points - half));
            const int status = convert_killed_after(source, dest, c.step, delay, nullptr);
            kills += status == -1 ? 1 : 0;
            check_after(status, "killed after " + std::to_string(delay.count()) + " us");
            if (HasFailure()) {
                break;
            }
        }
    }
    report(kills);
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, CrashDuringConversion,
    ::testing::Values(
        CrashCase{"UpgradeCopyAtFileCalls", reliability::kUpgrade, false, Killer::vfs_call, 20},
        CrashCase{"UpgradeInPlaceAtFileCalls", reliability::kUpgrade, true, Killer::vfs_call, 20},
        CrashCase{"DefaultMigrationCopyAtFileCalls", kDefaultOn13, false, Killer::vfs_call, 12},
        CrashCase{"UpgradeCopyAfterDelays", reliability::kUpgrade, false, Killer::timer, 20},
        CrashCase{"UpgradeInPlaceAfterDelays", reliability::kUpgrade, true, Killer::timer, 12},
        CrashCase{"UpgradeCopyPastFileSizeLimits", reliability::kUpgrade, false,
                  Killer::file_size_limit, 12},
        CrashCase{"UpgradeInPlacePastFileSizeLimits", reliability::kUpgrade, true,
                  Killer::file_size_limit, 6}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
