#include "conversion/session_tables.h"
#include "conversion/step_frame.h"

namespace mixer_session {

bool SessionConverter::migrate_default() {
    return run_step([](sqlite3* db) { (void)db; });
}

}  // namespace mixer_session
