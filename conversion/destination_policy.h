// What a failed conversion does to the destination. The conversion itself never touches the
// destination before it publishes a committed result; each entry point then applies its policy
// to the failure, so that its rules live with it.
#ifndef MIXER_SESSION_CONVERSION_DESTINATION_POLICY_H
#define MIXER_SESSION_CONVERSION_DESTINATION_POLICY_H

namespace mixer_session {

struct ConversionOptions;

// What each kind of failure (FailureKind) does to the destination. Every other failure, and
// every failure of a conversion that was cancelled, leaves the destination as it was.
struct DestinationPolicy {
    // A missing source removes the destination.
    bool missing_source_removes = false;
    // A copy of the source that failed on a file removes the destination.
    bool failed_copy_removes = false;
    // No room on the destination's volume removes the destination, and the conversion then
    // fails as the open of the copy that was never made.
    bool no_room_removes = false;
    // A step that failed or rolled back leaves a fresh unconverted copy of the source there.
    bool failed_step_leaves_copy = false;
};

// KVTR_ConvertSession's documented rules: every one of them.
constexpr DestinationPolicy kConvertSessionPolicy{true, true, true, true};

// mixer_session_convert's: a failed source leaves the destination alone, and so does every
// failure under the options that keep the destination.
DestinationPolicy policy_for(const ConversionOptions& in_options) noexcept;

// Applies in_policy to the error being handled, then rethrows it, or throws the error that then
// stands for the conversion (the failed open after no room, or a failure of the removal).
// Call it from a catch block only.
[[noreturn]] void settle_destination_after_error(const DestinationPolicy& in_policy,
                                                 const char* in_source, const char* in_destination);

// Applies in_policy to a step of a private copy that rolled back.
void settle_destination_after_rollback(const DestinationPolicy& in_policy, const char* in_source,
                                       const char* in_destination) noexcept;

}  // namespace mixer_session

#endif
