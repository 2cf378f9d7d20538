/*
 * Gives a test the result of a single conversion step, calling it on a converter that lives only
 * for the one call.
 */
#include "migrations/step_runner.h"

#include "conversion/session_converter.h"

namespace migration_support {

bool run_step(const std::string& in_path, Step in_step, std::uint64_t in_applicationType) {
    mixer_session::SessionConverter converter;
    converter.open_db(in_path.c_str());
    // Belongs between opening and the step: the setting applies to the open connection and must be
    // in force before any table is renamed.
    converter.enable_legacy_alter_table();
    bool result = false;
    switch (in_step) {
        case Step::upgrade:
            result = converter.upgrade_1_3_to_2_0(in_applicationType);
            break;
        case Step::downgrade:
            result = converter.downgrade_2_0_to_1_3(in_applicationType);
            break;
        case Step::default_migration:
            result = converter.migrate_default();
            break;
    }
    converter.close();
    return result;
}

}  // namespace migration_support
