// The few operating-system services the conversion needs, behind one small interface.
#ifndef MIXER_SESSION_PLATFORM_PLATFORM_H
#define MIXER_SESSION_PLATFORM_PLATFORM_H

namespace mixer_session {
namespace platform {

// Makes the entry at in_path writable by its owner, so that it can be removed or converted.
// Windows clears the read-only attribute bit; POSIX grants the owner write permission. A
// failure leaves the entry as it was and is not reported.
void clear_read_only(const char* in_path) noexcept;

// Hands a zero-terminated text to the diagnostic channel: the attached debugger's output on
// Windows, standard error elsewhere. Nothing depends on its effect.
void debug_output(const char* in_text) noexcept;

}  // namespace platform
}  // namespace mixer_session

#endif
