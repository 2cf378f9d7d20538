// I/O faults under the conversion: for each step, each way of reaching the file (a fresh copy or
// in place, rollback journal or WAL) and each failing operation, the Nth call fails, for every N
// from 1 until the conversion makes no Nth call. Whatever fails, the file must reopen intact as
// either the unconverted copy or the complete conversion, and the source must not change.
#include "reliability/fault_vfs.h"
#include "reliability/reliability_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using fault_vfs::Operation;
using reliability::Outcome;
using reliability::State;
using reliability::StepCase;

struct Fault {
    Operation operation;
    int error;
    const char* error_name;
};

const Fault kFaults[] = {
    {Operation::write, SQLITE_IOERR_WRITE, "SQLITE_IOERR_WRITE"},
    {Operation::write, SQLITE_FULL, "SQLITE_FULL"},
    {Operation::sync, SQLITE_IOERR_FSYNC, "SQLITE_IOERR_FSYNC"},
    {Operation::truncate, SQLITE_IOERR_TRUNCATE, "SQLITE_IOERR_TRUNCATE"},
    {Operation::remove, SQLITE_IOERR_DELETE, "SQLITE_IOERR_DELETE"},
    {Operation::read, SQLITE_IOERR_READ, "SQLITE_IOERR_READ"},
};

// How the conversion reaches the file it converts.
struct Target {
    const char* name;
    bool in_place;
    bool wal;
};

const Target kTargets[] = {
    {"copy", false, false},
    {"copy_wal", false, true},
    {"in_place", true, false},
};

void PrintTo(const Target& in_target, std::ostream* out) {
    *out << in_target.name;
}

// A runaway sweep is a fault of its own; no conversion here comes near this many calls.
constexpr std::int64_t kMaxCalls = 20000;

class IoFaultSweep : public ::testing::TestWithParam<std::tuple<StepCase, Target>> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fault_vfs::install());
        const StepCase& step = std::get<0>(GetParam());
        const Target& target = std::get<1>(GetParam());
        templ = dir.file("template.session");
        source = dir.file("source.session");
        dest = target.in_place ? source : dir.file("dest.session");
        reliability::build_session(templ, step, target.wal);
        template_bytes = test_support::read_file(templ);
        states = reliability::reference_states(templ, step, dir.path());
    }

    void fresh_files() {
        reliability::remove_database(source);
        reliability::remove_database(dest);
        reliability::copy_file(templ, source);
    }

    test_support::TempDir dir;
    std::string templ;
    std::string source;
    std::string dest;
    std::string template_bytes;
    reliability::States states;
};

TEST_P(IoFaultSweep, EveryFailedCallLeavesTheUnconvertedOrTheConvertedFile) {
    const StepCase& step = std::get<0>(GetParam());
    const Target& target = std::get<1>(GetParam());
    int total_cases = 0;
    std::ostringstream summary;

    for (const Fault& fault : kFaults) {
        for (const bool sticky : {false, true}) {
            int cases = 0;
            int kept_unconverted = 0;
            int false_but_converted = 0;
            std::int64_t nth = 1;
            for (; nth <= kMaxCalls; ++nth) {
                fresh_files();
                std::string diagnostics;
                Outcome outcome;
                bool fired;
                {
                    test_support::StderrCapture capture;
                    fault_vfs::fail_at(fault.operation, nth, fault.error, sticky);
                    outcome = reliability::convert(source, dest, step);
                    fired = fault_vfs::fired();
                    fault_vfs::disarm();
                    diagnostics = capture.text();
                }
                std::ostringstream where;
                where << step.name << " " << target.name << " " << fault.error_name << " at "
                      << fault_vfs::operation_name(fault.operation) << " #" << nth
                      << (sticky ? " (sticky)" : "") << ": " << reliability::outcome_name(outcome);
                const int diagnostic_count = test_support::count_diagnostics(diagnostics);

                if (!fired) {
                    // The conversion made fewer calls than nth: it ran undisturbed.
                    EXPECT_EQ(Outcome::returned_true, outcome) << where.str();
                    EXPECT_EQ(State::converted, reliability::state_of(dest, states)) << where.str();
                    break;
                }
                ++cases;
                switch (outcome) {
                    case Outcome::returned_false:
                        EXPECT_EQ(1, diagnostic_count) << where.str() << "\n" << diagnostics;
                        break;
                    case Outcome::returned_true:
                    case Outcome::sqlite_error:
                        EXPECT_EQ(0, diagnostic_count) << where.str() << "\n" << diagnostics;
                        break;
                    default:
                        ADD_FAILURE() << "unexpected kind of failure: " << where.str();
                }
                if (!target.in_place && outcome == Outcome::sqlite_error &&
                    !test_support::file_exists(dest)) {
                    // The fault hit the source's lock or snapshot, before the copy: nothing was
                    // written, and the source is as it was.
                    EXPECT_TRUE(test_support::read_file(source) == template_bytes) << where.str();
                    continue;
                }
                if (!target.in_place && sticky && outcome == Outcome::returned_false &&
                    !test_support::file_exists(dest)) {
                    // The step failed in its scratch copy, and the fresh unconverted copy that
                    // replaces it could not be made either: the fault stays, and SQLite must
                    // read the source to copy it consistently. Nothing was put in place.
                    EXPECT_TRUE(test_support::read_file(source) == template_bytes) << where.str();
                    EXPECT_EQ(std::vector<std::string>{}, test_support::scratch_files(dir.path()))
                        << where.str();
                    continue;
                }
                EXPECT_EQ("ok", reliability::reopen_and_check(dest)) << where.str();
                const State state = reliability::state_of(dest, states);
                if (outcome == Outcome::returned_true) {
                    EXPECT_EQ(State::converted, state) << where.str();
                } else {
                    EXPECT_NE(State::neither, state) << where.str();
                }
                kept_unconverted += state == State::unconverted ? 1 : 0;
                false_but_converted +=
                    outcome != Outcome::returned_true && state == State::converted ? 1 : 0;
                if (!target.in_place) {
                    EXPECT_TRUE(test_support::read_file(source) == template_bytes)
                        << "the source changed: " << where.str();
                }
                if (::testing::Test::HasFailure()) {
                    return;  // one broken case tells enough; the rest would repeat it
                }
            }
            EXPECT_LT(nth, kMaxCalls) << "the sweep did not end";
            total_cases += cases;
            summary << "  " << fault.error_name << " at "
                    << fault_vfs::operation_name(fault.operation) << (sticky ? " sticky" : " once")
                    << ": " << cases << " cases, " << kept_unconverted << " left unconverted, "
                    << false_but_converted << " converted despite a failure\n";
        }
    }
    std::printf("[ sweep ] %s %s: %d failing conversions\n%s", step.name, target.name, total_cases,
                summary.str().c_str());
}

INSTANTIATE_TEST_SUITE_P(StepsAndTargets, IoFaultSweep,
                         ::testing::Combine(::testing::ValuesIn(reliability::kAllSteps),
                                            ::testing::ValuesIn(kTargets)),
                         [](const ::testing::TestParamInfo<std::tuple<StepCase, Target>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
