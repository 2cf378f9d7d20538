// The conversion object: the open connection to one session plus its migration logic.
#ifndef MIXER_SESSION_CONVERSION_SESSION_CONVERTER_H
#define MIXER_SESSION_CONVERSION_SESSION_CONVERTER_H

#include "sqlite3utils/sql_utils.h"

#include <cstdint>

namespace mixer_session {

// A schema version as stored in info; -1 stands for a query that yielded no row.
struct SchemaVersion {
    int major;
    int minor;
};

class SessionConverter : public SqliteConection {
  public:
    // Reads the session's version and runs the one step that fits the pair (current, requested):
    // 1.3 -> 2.0 upgrades, 2.0 -> 1.3 downgrades, anything else takes the default migration.
    // Errors of the version query leave the call.
    bool convert(std::uint64_t in_applicationType, int in_destMajor, int in_destMinor);

    // The migration steps. Each runs all of its statements in one transaction and returns false
    // when the connection is closed or when a failure was caught and rolled back.
    bool upgrade_1_3_to_2_0(std::uint64_t in_applicationType);
    bool downgrade_2_0_to_1_3(std::uint64_t in_applicationType);
    bool migrate_default();

    // The version stored in info, read in autocommit mode from the first row of each query.
    SchemaVersion read_schema_version();

  protected:
    // The frame every step shares: one transaction around in_statements, an access-layer error
    // rolled back and written to the diagnostic channel. Returns whether the commit succeeded.
    template <typename Statements>
    bool run_step(Statements in_statements);
};

}  // namespace mixer_session

#endif
