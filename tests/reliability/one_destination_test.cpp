// Many callers, threads of several processes, convert different sessions into one destination at
// once: upgrades, downgrades and default migrations mixed. Each caller's session carries its own
// marker row and application type, so that a report or a file can be traced to the call that
// made it. Every call that says it committed must report its own conversion's facts, and the
// destination left at the end must be, whole, one of those calls' results.
#include "reliability/reliability_support.h"

#include <mixer_session/convert_session.h>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;

constexpr int kProcesses = 3;
constexpr int kThreadsPerProcess = 4;
constexpr int kCallers = kProcesses * kThreadsPerProcess;
constexpr int kRounds = 4;

// What each caller asks for, by its number.
struct Request {
    const char* sample;
    std::int32_t major;
    std::int32_t minor;
};

Request request_of(int in_caller) {
    switch (in_caller % 4) {
        case 0:
            return {"1.3", 2, 0};  // upgrade
        case 1:
            return {"2.0", 1, 3};  // downgrade
        case 2:
            return {"2.0", 2, 0};  // default migration: keeps the caller's own type
        default:
            return {"1.3", 1, 3};  // default migration
    }
}

// The application type a caller passes: zero for some, non-zero (recorded as 1) for others.
std::uint64_t application_type_of(int in_caller) {
    return in_caller % 3 == 0 ? 0 : 7;
}

// Each session's own application type: no other caller's session has it.
std::int64_t own_type_of(int in_caller) {
    return 1000 + in_caller;
}

// What one call left in the memory the test shares with its processes.
struct CallResult {
    int status;
    mixer_session_report report;
};

// Results of every caller of one round, in memory a forked process writes too.
class SharedResults {
  public:
    SharedResults() {
        void* memory = ::mmap(nullptr, sizeof(CallResult) * kCallers, PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        m_results = static_cast<CallResult*>(memory);
        std::memset(static_cast<void*>(m_results), 0, sizeof(CallResult) * kCallers);
        for (int i = 0; i < kCallers; ++i) {
            m_results[i].status = -1;
            m_results[i].report.size = sizeof(mixer_session_report);
        }
    }
    ~SharedResults() { ::munmap(m_results, sizeof(CallResult) * kCallers); }
    SharedResults(const SharedResults&) = delete;
    SharedResults& operator=(const SharedResults&) = delete;

    CallResult& operator[](int in_caller) const { return m_results[in_caller]; }

  private:
    CallResult* m_results = nullptr;
};

using reliability::StartGate;

void call(const std::string& in_source, const std::string& in_dest, int in_caller,
          CallResult& out_result) {
    const Request request = request_of(in_caller);
    out_result.status =
        mixer_session_convert(in_source.c_str(), in_dest.c_str(), application_type_of(in_caller),
                              request.major, request.minor, &out_result.report);
}

// One process's callers, each on a thread of its own; they start when the test closes in_start.
void run_process(const std::vector<std::string>& in_sources, const std::string& in_dest,
                 int in_first, int in_ready, int in_start, const SharedResults& out_results) {
    StartGate gate;
    std::vector<std::thread> threads;
    for (int i = in_first; i < in_first + kThreadsPerProcess; ++i) {
        threads.emplace_back([&, i] {
            gate.wait();
            call(in_sources[i], in_dest, i, out_results[i]);
        });
    }
    const char ready = 1;
    char start = 0;
    const bool told = ::write(in_ready, &ready, 1) == 1 && ::read(in_start, &start, 1) == 0;
    gate.open();
    for (std::thread& thread : threads) {
        thread.join();
    }
    ::_exit(told ? 0 : 1);
}

class OneDestination : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir.file("sources"));
        fs::create_directory(dir.file("reference"));
        for (int i = 0; i < kCallers; ++i) {
            const std::string source = dir.file("sources/caller-" + std::to_string(i) + ".session");
            test_support::build_sample_session(source, request_of(i).sample);
            test_support::exec_sql(
                source, "UPDATE info SET application_type = " + std::to_string(own_type_of(i)) +
                            "; CREATE TABLE caller (id integer); INSERT INTO caller VALUES (" +
                            std::to_string(i) + ");");
            sources.push_back(source);
        }
        // Each call alone, one after another: the facts and the file each must give.
        for (int i = 0; i < kCallers; ++i) {
            const std::string dest = dir.file("reference/" + std::to_string(i) + ".session");
            CallResult result{};
            result.report.size = sizeof result.report;
            call(sources[i], dest, i, result);
            ASSERT_EQ(MIXER_SESSION_OK, result.status)
                << "caller " << i << ": " << result.report.message;
            expected_reports.push_back(result.report);
            expected_files.push_back(test_support::dump_database(dest));
        }
    }

    test_support::TempDir dir;
    std::vector<std::string> sources;
    std::vector<mixer_session_report> expected_reports;
    std::vector<test_support::DatabaseDump> expected_files;
};

// The facts a report gives of its own conversion, for comparison.
std::vector<std::int64_t> facts_of(const mixer_session_report& in_report) {
    return {in_report.step,
            in_report.major_before,
            in_report.minor_before,
            in_report.major_after,
            in_report.minor_after,
            in_report.application_type_before,
            in_report.application_type_after};
}

TEST_F(OneDestination, EveryCommittedCallReportsItsOwnConversionAndOneOfThemIsLeft) {
    // The callers' own facts differ from each other's: a report of another call's file shows.
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_EQ(own_type_of(i), expected_reports[i].application_type_before);
    }
    std::map<int, int> statuses;
    std::map<std::string, int> refusals;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string out = dir.file("out-" + std::to_string(round));
        fs::create_directory(out);
        const std::string dest = out + "/dest.session";
        // An old destination for the first calls to replace.
        test_support::build_sample_session(dest, "2.0");

        SharedResults results;
        int ready[2];
        int start[2];
        ASSERT_EQ(0, ::pipe(ready));
        ASSERT_EQ(0, ::pipe(start));
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(ready[0]);
                ::close(start[1]);
                run_process(sources, dest, p * kThreadsPerProcess, ready[1], start[0], results);
            }
            children.push_back(child);
        }
        ::close(ready[1]);
        ::close(start[0]);
        for (int p = 0; p < kProcesses; ++p) {
            char byte = 0;
            EXPECT_EQ(1, ::read(ready[0], &byte, 1)) << "a process did not get ready";
        }
        // Every process's threads go at once.
        ::close(start[1]);
        ::close(ready[0]);
        for (const pid_t child : children) {
            int status = -1;
            ASSERT_EQ(child, ::waitpid(child, &status, 0));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

        std::vector<int> committed;
        for (int i = 0; i < kCallers; ++i) {
            const CallResult& result = results[i];
            ++statuses[result.status];
            if (result.status == MIXER_SESSION_OK) {
                committed.push_back(i);
                EXPECT_EQ(facts_of(expected_reports[i]), facts_of(result.report))
                    << "caller " << i << " reports facts not of its own conversion";
                continue;
            }
            // Another call's check of the destination may hold it for a moment: such a call is
            // refused as it would be for a host holding it; nothing else may go wrong.
            ++refusals[result.report.message];
            EXPECT_EQ(MIXER_SESSION_DESTINATION_ERROR, result.status)
                << "caller " << i << ": "
                << mixer_session_status_name(static_cast<mixer_session_status>(result.status))
                << ": " << result.report.message;
        }
        ASSERT_FALSE(committed.empty()) << "no call committed";

        EXPECT_EQ(std::vector<std::string>{"dest.session"}, test_support::folder_entries(out))
            << "scratch files or companions stayed behind";
        ASSERT_EQ("ok", reliability::reopen_and_check(dest));
        const std::int64_t left = test_support::query_int(dest, "SELECT id FROM caller");
        EXPECT_TRUE(std::find(committed.begin(), committed.end(), left) != committed.end())
            << "the destination holds caller " << left << "'s session, a call that did not commit";
        ASSERT_TRUE(left >= 0 && left < kCallers);
        EXPECT_TRUE(test_support::dump_database(dest) == expected_files[left])
            << "the destination is not caller " << left << "'s whole result";
        if (HasFailure()) {
            break;
        }
    }
    for (const auto& entry : statuses) {
        std::printf("[ statuses ] %s: %d\n",
                    mixer_session_status_name(static_cast<mixer_session_status>(entry.first)),
                    entry.second);
    }
    for (const auto& entry : refusals) {
        std::printf("[ refused  ] %d: %s\n", entry.second, entry.first.c_str());
    }
}

}  // namespace
