// Eight threads convert at once: different files, one source into several destinations, files
// in place, and failing calls among them. Each call must end exactly as the same call does when
// the calls run one after another. Built with ThreadSanitizer, the run also shows that the
// library shares nothing unsynchronised between calls.
#include "reliability/reliability_support.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using reliability::Outcome;
using reliability::StepCase;

const StepCase kDefaultOn13{"default", "1.3", 1, 3};

// One call: which source, which destination (empty: in place), which step.
struct Job {
    std::string source;
    std::string dest;
    StepCase step;
};

// What a call left: its outcome and the destination's content.
struct Result {
    Outcome outcome;
    test_support::DatabaseDump dump;
};

using reliability::StartGate;

class ConcurrentConversions : public ::testing::Test {
  protected:
    void SetUp() override {
        shared_13 = dir.file("shared-1.3.session");
        shared_20 = dir.file("shared-2.0.session");
        reliability::build_session(shared_13, reliability::kUpgrade, false);
        reliability::build_session(shared_20, reliability::kDowngrade, true);
        not_a_session = dir.file("not-a-session.session");
        test_support::write_file(not_a_session, "no database here");
        shared_bytes = {test_support::read_file(shared_13), test_support::read_file(shared_20)};
    }

    // The jobs of one round, each with files of its own in in_round's folder except the
    // shared sources.
    std::vector<Job> jobs(const std::string& in_round) {
        const std::string folder = dir.file(in_round);
        boost::filesystem::create_directory(folder);
        const auto own_copy = [&](const std::string& in_name, const StepCase& in_step) {
            const std::string path = folder + "/" + in_name;
            reliability::build_session(path, in_step, false);
            return path;
        };
        return {
            {shared_13, folder + "/a.session", reliability::kUpgrade},
            {shared_13, folder + "/b.session", reliability::kUpgrade},
            {shared_13, folder + "/c.session", kDefaultOn13},
            {shared_20, folder + "/d.session", reliability::kDowngrade},
            {shared_20, folder + "/e.session", reliability::kDefaultMigration},
            {own_copy("f.session", reliability::kUpgrade), "", reliability::kUpgrade},
            {own_copy("g.session", reliability::kDowngrade), "", reliability::kDowngrade},
            {not_a_session, folder + "/h.session", reliability::kUpgrade},
        };
    }

    static Result run(const Job& in_job) {
        const std::string& dest = in_job.dest.empty() ? in_job.source : in_job.dest;
        Result result;
        result.outcome = reliability::convert(in_job.source, dest, in_job.step);
        return result;
    }

    static void collect(const Job& in_job, Result& io_result) {
        const std::string& dest = in_job.dest.empty() ? in_job.source : in_job.dest;
        if (io_result.outcome == Outcome::returned_true) {
            io_result.dump = test_support::dump_database(dest);
        }
    }

    test_support::TempDir dir;
    std::string shared_13;
    std::string shared_20;
    std::string not_a_session;
    std::vector<std::string> shared_bytes;
};

TEST_F(ConcurrentConversions, EightThreadsEndAsTheSameCallsOneAfterAnother) {
    const std::vector<Job> sequential_jobs = jobs("sequential");
    std::vector<Result> expected;
    for (const Job& job : sequential_jobs) {
        expected.push_back(run(job));
        collect(job, expected.back());
    }
    EXPECT_EQ(Outcome::sqlite_error, expected.back().outcome);

    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<Job> round_jobs = jobs("round-" + std::to_string(round));
        std::vector<Result> results(round_jobs.size());
        StartGate gate;
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < round_jobs.size(); ++i) {
            threads.emplace_back([&, i] {
                gate.wait();
                results[i] = run(round_jobs[i]);
            });
        }
        gate.open();
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (std::size_t i = 0; i < round_jobs.size(); ++i) {
            collect(round_jobs[i], results[i]);
            EXPECT_EQ(expected[i].outcome, results[i].outcome)
                << "round " << round << ", job " << i << ": "
                << reliability::outcome_name(results[i].outcome);
            EXPECT_TRUE(expected[i].dump == results[i].dump)
                << "round " << round << ", job " << i << " converted differently";
        }
        EXPECT_TRUE(test_support::read_file(shared_13) == shared_bytes[0]) << "round " << round;
        EXPECT_TRUE(test_support::read_file(shared_20) == shared_bytes[1]) << "round " << round;
        if (HasFailure()) {
            break;
        }
    }
}

}  // namespace
