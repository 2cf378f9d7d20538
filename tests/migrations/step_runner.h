// Runs one migration step directly on a session file, without the version dispatch.
#ifndef MIXER_SESSION_TESTS_MIGRATIONS_STEP_RUNNER_H
#define MIXER_SESSION_TESTS_MIGRATIONS_STEP_RUNNER_H

#include <cstdint>
#include <string>

namespace migration_support {

enum class Step { upgrade, downgrade, default_migration };

// Opens the session at in_path with a converter of its own, set up as a conversion sets it up
// (legacy table renames on), runs in_step and closes. in_applicationType reaches only the
// version-changing steps.
bool run_step(const std::string& in_path, Step in_step, std::uint64_t in_applicationType = 0);

}  // namespace migration_support

#endif
