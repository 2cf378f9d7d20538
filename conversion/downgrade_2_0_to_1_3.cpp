#include "conversion/session_tables.h"
#include "conversion/step_frame.h"

namespace mixer_session {

bool SessionConverter::downgrade_2_0_to_1_3(std::uint64_t in_applicationType) {
    return run_step([in_applicationType](sqlite3* db) {
        (void)in_applicationType;
        (void)db;
    });
}

}  // namespace mixer_session
