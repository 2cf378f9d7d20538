#include "conversion/session_tables.h"
#include "conversion/step_frame.h"

namespace mixer_session {

bool SessionConverter::upgrade_1_3_to_2_0(std::uint64_t in_applicationType) {
    return run_step([in_applicationType](sqlite3* db) {
        (void)in_applicationType;
        (void)db;
    });
}

}  // namespace mixer_session
