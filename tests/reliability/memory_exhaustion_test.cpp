// Memory runs out during a conversion. This binary replaces operator new with a counting one
// that fails the Nth allocation (and, when sticky, every later one), and gives SQLite an
// allocator that does the same. The library's own allocation failures leave the call as
// std::bad_alloc, SQLite's as its typed errors or false; the destination then reopens intact as
// the unconverted copy or the complete conversion, and the source never changes. Run under
// AddressSanitizer, the leak check at exit shows that no failure path leaks.
#include "reliability/reliability_support.h"

#include <mixer_session/convert_session.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <tuple>

namespace {

// One failure plan, shared by both allocators.
struct Plan {
    std::atomic<bool> armed{false};
    std::atomic<std::int64_t> count{0};
    std::int64_t nth = 0;
    bool sticky = false;
    std::atomic<bool> fired{false};
};

Plan g_new_plan;
Plan g_sqlite_plan;

// Counts one allocation under in_plan; true when it must fail.
bool must_fail(Plan& in_plan) {
    if (!in_plan.armed.load(std::memory_order_relaxed)) {
        return false;
    }
    const std::int64_t count = ++in_plan.count;
    if (count == in_plan.nth || (in_plan.sticky && count > in_plan.nth)) {
        in_plan.fired = true;
        return true;
    }
    return false;
}

void arm(Plan& in_plan, std::int64_t in_nth, bool in_sticky) {
    in_plan.count = 0;
    in_plan.fired = false;
    in_plan.nth = in_nth;
    in_plan.sticky = in_sticky;
    in_plan.armed = true;
}

void disarm(Plan& in_plan) {
    in_plan.armed = false;
}

void* allocate(std::size_t in_size) {
    if (must_fail(g_new_plan)) {
        throw std::bad_alloc();
    }
    void* memory = std::malloc(in_size == 0 ? 1 : in_size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

// SQLite's allocator: the system's, behind the same counting.
sqlite3_mem_methods g_system_methods;

void* sqlite_malloc(int in_size) {
    return must_fail(g_sqlite_plan) ? nullptr : g_system_methods.xMalloc(in_size);
}
void* sqlite_realloc(void* in_memory, int in_size) {
    return must_fail(g_sqlite_plan) ? nullptr : g_system_methods.xRealloc(in_memory, in_size);
}

// Installed before main, before anything in the process initialises SQLite.
const bool g_sqlite_allocator_installed = [] {
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_system_methods) != SQLITE_OK) {
        return false;
    }
    sqlite3_mem_methods counting = g_system_methods;
    counting.xMalloc = sqlite_malloc;
    counting.xRealloc = sqlite_realloc;
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &counting) == SQLITE_OK;
}();

}  // namespace

void* operator new(std::size_t in_size) {
    return allocate(in_size);
}
void* operator new[](std::size_t in_size) {
    return allocate(in_size);
}
void* operator new(std::size_t in_size, const std::nothrow_t&) noexcept {
    try {
        return allocate(in_size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t in_size, const std::nothrow_t&) noexcept {
    try {
        return allocate(in_size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* in_memory) noexcept {
    std::free(in_memory);
}
void operator delete[](void* in_memory) noexcept {
    std::free(in_memory);
}
void operator delete(void* in_memory, std::size_t) noexcept {
    std::free(in_memory);
}
void operator delete[](void* in_memory, std::size_t) noexcept {
    std::free(in_memory);
}

namespace {

using reliability::Outcome;
using reliability::State;
using reliability::StepCase;

// Whose allocations fail.
enum class Allocator { library, sqlite };

struct Target {
    const char* name;
    bool in_place;
};

void PrintTo(const Target& in_target, std::ostream* out) {
    *out << in_target.name;
}

const Target kTargets[] = {{"copy", false}, {"in_place", true}};

constexpr std::int64_t kMaxAllocations = 100000;
// SQLite's allocations tried per sweep: every one of the first and last kSqliteEdge, and about
// kSqliteSamples spread over the rest.
constexpr std::int64_t kSqliteEdge = 16;
constexpr std::int64_t kSqliteSamples = 100;

class MemoryExhaustion : public ::testing::TestWithParam<std::tuple<StepCase, Target>> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(g_sqlite_allocator_installed);
        templ = dir.file("template.session");
        source = dir.file("source.session");
        dest = std::get<1>(GetParam()).in_place ? source : dir.file("dest.session");
        reliability::build_session(templ, std::get<0>(GetParam()), false);
        template_bytes = test_support::read_file(templ);
        states = reliability::reference_states(templ, std::get<0>(GetParam()), dir.path());
    }

    // Sweeps N over every allocation of in_allocator's that the conversion makes.
    void sweep(Allocator in_allocator) {
        const StepCase& step = std::get<0>(GetParam());
        const Target& target = std::get<1>(GetParam());
        Plan& plan = in_allocator == Allocator::library ? g_new_plan : g_sqlite_plan;
        const char* allocator_name = in_allocator == Allocator::library ? "new" : "sqlite";
        std::ostringstream summary;
        // The library makes tens of allocations per conversion and each is tried; SQLite makes
        // thousands, so its first and last ones are tried and a spread of those in between.
        const std::int64_t total = count_allocations(plan, step);
        const std::int64_t stride = in_allocator == Allocator::sqlite
                                        ? std::max<std::int64_t>(1, total / kSqliteSamples)
                                        : 1;
        const auto next = [&](std::int64_t in_nth) {
            const bool at_edge = in_nth < kSqliteEdge || in_nth >= total - kSqliteEdge;
            return stride == 1 || at_edge ? in_nth + 1
                                          : std::min(in_nth + stride, total - kSqliteEdge);
        };
        for (const bool sticky : {false, true}) {
            int cases = 0;
            int kept_unconverted = 0;
            std::int64_t nth = 1;
            for (; nth <= kMaxAllocations; nth = next(nth)) {
                reliability::remove_database(source);
                reliability::remove_database(dest);
                reliability::copy_file(templ, source);
                std::string diagnostics;
                Outcome outcome;
                bool fired;
                {
                    test_support::StderrCapture capture;
                    arm(plan, nth, sticky);
                    outcome = reliability::convert(source, dest, step);
                    disarm(plan);
                    fired = plan.fired;
                    diagnostics = capture.text();
                }
                std::ostringstream where;
                where << step.name << " " << target.name << ": " << allocator_name
                      << " allocation #" << nth << (sticky ? " (sticky)" : "")
                      << " failed: " << reliability::outcome_name(outcome);
                if (!fired) {
                    EXPECT_EQ(Outcome::returned_true, outcome) << where.str();
                    EXPECT_EQ(State::converted, reliability::state_of(dest, states)) << where.str();
                    break;
                }
                ++cases;
                const int diagnostic_count = test_support::count_diagnostics(diagnostics);
                if (in_allocator == Allocator::library) {
                    // Only the library's own objects fail: nothing turns that into another error.
                    EXPECT_EQ(Outcome::bad_alloc, outcome) << where.str();
                    EXPECT_EQ(0, diagnostic_count) << where.str() << "\n" << diagnostics;
                } else if (outcome == Outcome::returned_false) {
                    EXPECT_EQ(1, diagnostic_count) << where.str() << "\n" << diagnostics;
                } else if (outcome == Outcome::returned_true) {
                    // SQLite absorbs some failures itself (a cache it can do without): the
                    // conversion must then be complete.
                    EXPECT_EQ(0, diagnostic_count) << where.str() << "\n" << diagnostics;
                    EXPECT_EQ(State::converted, reliability::state_of(dest, states)) << where.str();
                } else {
                    EXPECT_EQ(Outcome::sqlite_error, outcome) << where.str();
                    EXPECT_EQ(0, diagnostic_count) << where.str() << "\n" << diagnostics;
                }
                if (test_support::file_exists(dest)) {
                    EXPECT_EQ("ok", reliability::reopen_and_check(dest)) << where.str();
                    const State state = reliability::state_of(dest, states);
                    EXPECT_NE(State::neither, state) << where.str();
                    kept_unconverted += state == State::unconverted ? 1 : 0;
                } else {
                    // Only the preparation may end without a destination, and only in copy mode.
                    EXPECT_FALSE(target.in_place) << where.str();
                }
                if (!target.in_place) {
                    EXPECT_TRUE(test_support::read_file(source) == template_bytes)
                        << "the source changed: " << where.str();
                }
                if (HasFailure()) {
                    return;
                }
            }
            EXPECT_LT(nth, kMaxAllocations) << "the sweep did not end";
            summary << "  " << (sticky ? "sticky" : "once") << ": " << cases << " cases, "
                    << kept_unconverted << " left unconverted\n";
        }
        std::printf("[ memory ] %s %s, failing %s allocations (%lld in all):\n%s", step.name,
                    target.name, allocator_name, static_cast<long long>(total),
                    summary.str().c_str());
    }

    // How many allocations an undisturbed conversion asks of in_plan's allocator.
    std::int64_t count_allocations(Plan& in_plan, const StepCase& in_step) {
        reliability::remove_database(source);
        reliability::remove_database(dest);
        reliability::copy_file(templ, source);
        arm(in_plan, kMaxAllocations * 1000, false);
        const Outcome outcome = reliability::convert(source, dest, in_step);
        disarm(in_plan);
        EXPECT_EQ(Outcome::returned_true, outcome);
        return in_plan.count;
    }

    test_support::TempDir dir;
    std::string templ;
    std::string source;
    std::string dest;
    std::string template_bytes;
    reliability::States states;
};

TEST_P(MemoryExhaustion, LibraryAllocationFailureLeavesAsBadAlloc) {
    sweep(Allocator::library);
}

TEST_P(MemoryExhaustion, SqliteAllocationFailureIsATypedFailure) {
    sweep(Allocator::sqlite);
}

// mixer_session_convert under the library's failed allocations, each tried in turn, once and
// sticky: never an exception and never a word on standard error. A failure before the step
// commits is an internal error; after the commit, only the report's texts can be missing.
TEST(MemoryExhaustionWithoutExceptions, FailedAllocationIsAnInternalErrorOrAConversion) {
    test_support::TempDir dir;
    const std::string templ = dir.file("template.session");
    const std::string source = dir.file("source.session");
    const std::string dest = dir.file("dest.session");
    test_support::build_sample_session(templ, "1.3");
    for (const bool sticky : {false, true}) {
        std::int64_t nth = 1;
        for (; nth <= kMaxAllocations; ++nth) {
            reliability::remove_database(source);
            reliability::remove_database(dest);
            reliability::copy_file(templ, source);
            mixer_session_report report;
            report.size = sizeof report;
            mixer_session_status status = MIXER_SESSION_OK;
            bool threw = false;
            std::string written;
            {
                test_support::StderrCapture capture;
                arm(g_new_plan, nth, sticky);
                try {
                    status = mixer_session_convert(source.c_str(), dest.c_str(), 1, 2, 0, &report);
                } catch (...) {
                    threw = true;
                }
                disarm(g_new_plan);
                written = capture.text();
            }
            SCOPED_TRACE("allocation #" + std::to_string(nth) + (sticky ? " (sticky)" : ""));
            ASSERT_FALSE(threw);
            ASSERT_EQ("", written);
            ASSERT_NE('\0', report.message[0]);
            if (!g_new_plan.fired) {
                EXPECT_EQ(MIXER_SESSION_OK, status);
                break;
            }
            if (status == MIXER_SESSION_OK) {
                EXPECT_EQ(2,
                          test_support::query_int(dest, "SELECT schema_version_major FROM info"));
            } else {
                ASSERT_EQ(MIXER_SESSION_INTERNAL_ERROR, status) << report.message;
            }
        }
        EXPECT_LT(nth, kMaxAllocations) << "the sweep did not end";
        EXPECT_GT(nth, 10) << "the conversion allocates more than that";
    }
}

INSTANTIATE_TEST_SUITE_P(StepsAndTargets, MemoryExhaustion,
                         ::testing::Combine(::testing::ValuesIn(reliability::kAllSteps),
                                            ::testing::ValuesIn(kTargets)),
                         [](const ::testing::TestParamInfo<std::tuple<StepCase, Target>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
