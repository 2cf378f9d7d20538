// The progress callback of mixer_session_convert_with_options, through the shared library: the
// phases in order with steady counts, and a cancel in each phase that leaves the destination as
// it was, with nothing beside it, whatever the options.
#include <mixer_session/convert_session.h>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::TempDir;

// One call of the callback, its arguments kept as they came, so that the tests can compare
// neighbouring calls once the conversion is over.
struct Call {
    std::int32_t phase;
    std::uint64_t done;
    std::uint64_t total;
};

// Records every call; asks to stop at the call number cancel_after (from 0) of cancel_phase (-1:
// never). The library calls when a phase begins (done 0), at its first work, and when it ends, so
// that call 1 of a phase comes from inside it.
struct Recorder {
    // In order of arrival, the cancelling call included: it is recorded before the decision to
    // stop, so after a cancel with no later call back() is the call that asked for it.
    std::vector<Call> calls;
    std::int32_t cancel_phase = -1;
    int cancel_after = 0;
    // Counts calls of cancel_phase alone; calls of other phases leave it as it is.
    int calls_in_phase = 0;
    bool called_after_cancel = false;
    bool cancelled = false;
    bool other_thread = false;
    // Taken when the recorder is constructed, so construct it on the thread that runs the
    // conversion; otherwise other_thread turns true for no reason.
    std::thread::id caller = std::this_thread::get_id();

    static std::int32_t callback(void* in_context, std::int32_t in_phase, std::uint64_t in_done,
                                 std::uint64_t in_total) {
        Recorder& self = *static_cast<Recorder*>(in_context);
        // Reads cancelled before this call can set it, so the cancelling call does not count as
        // one made after the cancel.
        self.called_after_cancel = self.called_after_cancel || self.cancelled;
        self.other_thread = self.other_thread || std::this_thread::get_id() != self.caller;
        self.calls.push_back(Call{in_phase, in_done, in_total});
        // The count is compared, then raised. With cancel_after 1 the phase's first call tests 0
        // >= 1 and goes on, the second tests 1 >= 1 and stops.
        if (in_phase == self.cancel_phase && self.calls_in_phase++ >= self.cancel_after) {
            self.cancelled = true;
            return 1;
        }
        return 0;
    }
};

class ProgressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::build_sample_session(source, "1.3");
        // Enough rows that the step runs for many handler ticks.
        test_support::add_snapshots(source, 30000);
    }

    // Converts the fixture's source to version 2.0 with the recorder attached. The report's
    // message is copied to last_message, because the report is gone when an assertion prints its
    // text.
    mixer_session_status convert(Recorder& io_recorder, std::uint32_t in_flags,
                                 const std::string& in_destination) {
        mixer_session_options options{};
        options.size = sizeof options;
        options.flags = in_flags;
        options.progress = Recorder::callback;
        options.progress_context = &io_recorder;
        mixer_session_report report;
        report.size = sizeof report;
        const mixer_session_status status = mixer_session_convert_with_options(
            source.c_str(), in_destination.c_str(), 0, 2, 0, &options, &report);
        last_message = report.message;
        return status;
    }

    // Must stay declared before source and dest: members are initialised in declaration order, and
    // both names are made from it.
    TempDir dir;
    const std::string source = dir.file("show.session");
    const std::string dest = dir.file("dest.session");
    std::string last_message;
};

TEST_F(ProgressTest, ReportsEachPhaseInOrderFromZeroToItsTotal) {
    Recorder recorder;
    ASSERT_EQ(MIXER_SESSION_OK, convert(recorder, 0, dest)) << last_message;

    EXPECT_FALSE(recorder.other_thread);
    std::vector<std::int32_t> phases;
    for (std::size_t i = 0; i < recorder.calls.size(); ++i) {
        const Call& call = recorder.calls[i];
        // The test for i == 0 comes first, as there is no call before it to read. A phase that
        // came back after another would count as begun again and fail the list comparison at the
        // end.
        const bool first_of_phase = i == 0 || recorder.calls[i - 1].phase != call.phase;
        if (first_of_phase) {
            phases.push_back(call.phase);
            EXPECT_EQ(0u, call.done) << "phase " << call.phase;
        } else {
            EXPECT_GE(call.done, recorder.calls[i - 1].done) << "call " << i;
        }
        EXPECT_LE(call.done, call.total) << "call " << i;
        // A phase with a single call is both first and last, so it passes only with done and total
        // both 0.
        const bool last_of_phase =
            i + 1 == recorder.calls.size() || recorder.calls[i + 1].phase != call.phase;
        if (last_of_phase) {
            EXPECT_EQ(call.total, call.done) << "phase " << call.phase;
        }
    }
    // The list is compared whole, so a missing, repeated or misplaced phase fails. The outer
    // parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(
        (std::vector<std::int32_t>{MIXER_SESSION_PHASE_COPYING, MIXER_SESSION_PHASE_CONVERTING,
                                   MIXER_SESSION_PHASE_PUBLISHING}),
        phases);
    EXPECT_EQ(2, test_support::query_int(dest, "SELECT schema_version_major FROM info"));
}

struct CancelCase {
    const char* what;
    std::int32_t phase;
    int after;  // calls of the phase before the one that cancels
    std::uint32_t flags;
};

TEST_F(ProgressTest, ACancelInAnyPhaseLeavesTheDestinationAsItWas) {
    const std::vector<CancelCase> cases = {
        {"at the copy's start", MIXER_SESSION_PHASE_COPYING, 0, 0},
        {"at the step's start", MIXER_SESSION_PHASE_CONVERTING, 0, 0},
        {"inside the copy", MIXER_SESSION_PHASE_COPYING, 1, 0},
        {"inside the step", MIXER_SESSION_PHASE_CONVERTING, 1, 0},
        {"inside the step, keeping the destination on failure", MIXER_SESSION_PHASE_CONVERTING, 1,
         MIXER_SESSION_KEEP_DESTINATION_ON_FAILURE},
        {"before the rename", MIXER_SESSION_PHASE_PUBLISHING, 0, 0},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a freshly built 2.0 destination, so a failure in one case cannot
        // carry over into the next.
        test_support::remove_tree(dest);
        test_support::build_sample_session(dest, "2.0");
        const std::string dest_before = test_support::read_file(dest);
        const std::string source_before = test_support::read_file(source);
        // Taken once both sessions exist and just before the conversion, so any difference
        // afterwards comes from the cancelled call.
        const std::vector<std::string> entries = test_support::folder_entries(dir.path());
        // A new recorder for each case, as its count and its flags are not reset.
        Recorder recorder;
        recorder.cancel_phase = c.phase;
        recorder.cancel_after = c.after;

        EXPECT_EQ(MIXER_SESSION_CANCELLED, convert(recorder, c.flags, dest)) << last_message;

        // Fatal, because back() below needs at least one recorded call, which cancelled being true
        // proves.
        ASSERT_TRUE(recorder.cancelled);
        EXPECT_FALSE(recorder.called_after_cancel);
        // A case with after 0 stops at the call that begins the phase, where done is still 0, so
        // only the later cancels can show work.
        if (c.after > 0) {
            EXPECT_GT(recorder.calls.back().done, 0u) << "the cancel came before any work";
        }
        // Compared inside EXPECT_TRUE so that a failure prints the short message and not the bytes
        // of two whole files.
        EXPECT_TRUE(test_support::read_file(dest) == dest_before) << "the destination changed";
        EXPECT_TRUE(test_support::read_file(source) == source_before) << "the source changed";
        EXPECT_EQ(entries, test_support::folder_entries(dir.path())) << "an entry came or went";
    }
}

TEST_F(ProgressTest, ACancelInPlaceLeavesTheFileAsItWas) {
    // Both passes use the same source, so the second relies on the first having left it at 1.3.
    // The explicit type gives both list elements one type, which the loop's braced list needs.
    for (const std::uint32_t flags : {0u, std::uint32_t{MIXER_SESSION_IN_PLACE_GUARDED}}) {
        SCOPED_TRACE(flags);
        const std::string before = test_support::read_file(source);
        const std::vector<std::string> entries = test_support::folder_entries(dir.path());
        Recorder recorder;
        recorder.cancel_phase = MIXER_SESSION_PHASE_CONVERTING;
        recorder.cancel_after = 1;
        mixer_session_options options{};
        options.size = sizeof options;
        options.flags = flags;
        options.progress = Recorder::callback;
        options.progress_context = &recorder;
        mixer_session_report report;
        report.size = sizeof report;

        EXPECT_EQ(MIXER_SESSION_CANCELLED,
                  mixer_session_convert_with_options(source.c_str(), source.c_str(), 0, 2, 0,
                                                     &options, &report))
            << report.message;

        EXPECT_TRUE(recorder.cancelled);
        EXPECT_TRUE(test_support::read_file(source) == before) << "the file changed";
        EXPECT_EQ(entries, test_support::folder_entries(dir.path()));
        // The sample's 1.3 is still stored; a finished upgrade would have changed the minor
        // number.
        EXPECT_EQ(3, test_support::query_int(source, "SELECT schema_version_minor FROM info"));
    }
}

TEST(ProgressStatus, HasAName) {
    EXPECT_STREQ("cancelled", mixer_session_status_name(MIXER_SESSION_CANCELLED));
}

}  // namespace
