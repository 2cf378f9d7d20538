#include "conversion/destination_policy.h"

#include "conversion/conversion_error.h"
#include "conversion/conversion_progress.h"
#include "conversion/conversion_run.h"
#include "conversion/destination.h"
#include "platform/platform.h"
#include "sqlite3utils/connection.h"

#include <boost/filesystem/exception.hpp>

#include <exception>

namespace mixer_session {

namespace {

// The kind of the error being handled, or nullptr for a failure of no kind.
const FailureKind* current_failure_kind() {
    try {
        throw;
    } catch (const conversion_cancelled&) {
        return nullptr;
    } catch (const boost::exception& error) {
        const FailureKindItem* item = boost::get_error_info<errinfo_failure_kind>(error);
        return item != nullptr ? &item->kind : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// After a failed step, the destination holds a fresh unconverted copy of the source, as it did
// when the conversion worked on the destination itself; the failure stays the call's answer.
void leave_unconverted_copy(const char* in_source, const char* in_destination) noexcept {
    try {
        prepare_destination(in_source, in_destination);
    } catch (...) {
    }
}

// The destination is removed, and the open of the copy that was never made fails, as it would
// for a copy the volume had no room for.
[[noreturn]] void remove_and_fail_open(const char* in_destination) {
    remove_existing_destination(in_destination);
    SqliteConection missing;
    try {
        missing.open_db(in_destination);
    } catch (boost::exception& error) {
        error << errinfo_conversion_status(MIXER_SESSION_NO_ROOM)
              << errinfo_failure_context(
                     "no room for a copy of the source on the destination's volume");
        throw;
    }
    // A file came to stand at the destination in between: the volume still had no room.
    throw_file_error(MIXER_SESSION_NO_ROOM, "copy_file", "copy_file", in_destination,
                     platform::error_for(boost::system::errc::no_space_on_device));
}

}  // namespace

DestinationPolicy policy_for(const ConversionOptions& in_options) noexcept {
    if (in_options.keep_destination_on_failure || in_options.no_replace ||
        in_options.in_place_guarded) {
        return DestinationPolicy{};
    }
    DestinationPolicy policy;
    policy.no_room_removes = true;
    policy.failed_step_leaves_copy = true;
    return policy;
}

void settle_destination_after_error(const DestinationPolicy& in_policy, const char* in_source,
                                    const char* in_destination) {
    const FailureKind* kind = current_failure_kind();
    if (kind != nullptr) {
        switch (*kind) {
            case FailureKind::missing_source:
                if (in_policy.missing_source_removes) {
                    remove_existing_destination(in_destination);
                }
                break;
            case FailureKind::failed_copy:
                if (in_policy.failed_copy_removes) {
                    try {
                        remove_existing_destination(in_destination);
                    } catch (const boost::filesystem::filesystem_error&) {
                        // The copy's error is the one the caller sees.
                    }
                }
                break;
            case FailureKind::no_room:
                if (in_policy.no_room_removes) {
                    remove_and_fail_open(in_destination);
                }
                break;
            case FailureKind::failed_step:
                if (in_policy.failed_step_leaves_copy) {
                    leave_unconverted_copy(in_source, in_destination);
                }
                break;
        }
    }
    throw;
}

void settle_destination_after_rollback(const DestinationPolicy& in_policy, const char* in_source,
                                       const char* in_destination) noexcept {
    if (in_policy.failed_step_leaves_copy) {
        leave_unconverted_copy(in_source, in_destination);
    }
}

}  // namespace mixer_session
