// The names of the migration steps, one table for the C call that names a step and for the
// library's own messages.
#ifndef MIXER_SESSION_CONVERSION_STEP_NAMES_H
#define MIXER_SESSION_CONVERSION_STEP_NAMES_H

#include "mixer_session/convert_session.h"

namespace mixer_session {

struct StepNames {
    const char* name;   // short and lower-case, as mixer_session_step_name gives it
    const char* title;  // the subject of a message: "the upgrade rolled back: ..."
};

// The names of in_step; nullptr for a value outside the enumeration.
inline const StepNames* step_names(int in_step) noexcept {
    // Indexed by mixer_session_step.
    static constexpr StepNames kNames[] = {
        {"none", "the step"},
        {"upgrade", "the upgrade"},
        {"downgrade", "the downgrade"},
        {"default", "the default migration"},
    };
    static_assert(MIXER_SESSION_STEP_NONE == 0 && MIXER_SESSION_STEP_UPGRADE == 1 &&
                      MIXER_SESSION_STEP_DOWNGRADE == 2 && MIXER_SESSION_STEP_DEFAULT == 3,
                  "the table is indexed by the step's value");
    if (in_step < 0 || in_step >= static_cast<int>(sizeof kNames / sizeof kNames[0])) {
        return nullptr;
    }
    return &kNames[in_step];
}

}  // namespace mixer_session

#endif
