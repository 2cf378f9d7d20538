#include "conversion/session_converter.h"

#include "conversion/conversion_error.h"
#include "conversion/version_query.h"
#include "platform/platform.h"
#include "sqlite3utils/failure_info.h"

#include <sqlite3.h>

#include <utility>

namespace mixer_session {

namespace {

// Column 0 of the first row of in_sql as a 64-bit integer (NULL reads as 0), or -1 when the
// query yields no row. The statement is released before the next one is prepared.
std::int64_t read_first_int64(sqlite3* in_db, const char* in_sql) {
    std::int64_t value = -1;
    const boost::shared_ptr<SqlStmt> statement = SqlStmt::create(in_db, in_sql);
    if (statement->step_raw()) {
        value = sqlite3_column_int64(statement->handle(), 0);
    }
    return value;
}

// Connection settings for the one large transaction of a step. Neither changes the rows and
// tables the commit leaves, nor how the rollback journal protects the file; a setting that SQLite
// refuses is simply not used (docs/performance.md has the measurements behind each).
//  - cache_size: a private copy has no journal, so the changed pages the transaction spills into
//    the file cost no sync, and 2 MiB is as fast as more while it keeps the conversion's peak
//    memory under 10 MiB. A file converted in place journals each spill and syncs the journal
//    first: 8 MiB makes them tens instead of hundreds. SQLite's sorter for CREATE INDEX may take
//    as much memory again, so the peak stays near twice the figure, whatever the session's size.
//  - secure_delete FAST: builds that zero deleted content by default (Debian's) would otherwise
//    overwrite, and first journal, every page of each dropped table. FAST still clears deleted
//    cells inside the pages that stay in use; freed pages keep their old bytes, which the
//    session held before the conversion anyway.
void prefer_large_transactions(sqlite3* in_db, bool in_private_copy) noexcept {
    sqlite3_exec(in_db, in_private_copy ? "PRAGMA cache_size = -2048" : "PRAGMA cache_size = -8192",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(in_db, "PRAGMA secure_delete = FAST", nullptr, nullptr, nullptr);
}

// In rollback-journal mode SQLite commits by deleting the journal, and at the default FULL level
// it does not sync the folder after that: a power cut just after a true return could bring the
// journal back and roll the step back. EXTRA syncs the folder too, once per commit.
void make_commits_durable(sqlite3* in_db) noexcept {
    sqlite3_exec(in_db, "PRAGMA synchronous = EXTRA", nullptr, nullptr, nullptr);
}

// A private copy needs neither a journal nor syncs: nobody else reads it, a failed step's copy is
// discarded, and the committed one is synced once before it takes its name. The version query
// has already read the file, so a carried journal or WAL has been played into it; leaving WAL
// mode checkpoints the WAL and removes it.
void write_without_journal(sqlite3* in_db) noexcept {
    // Syncs off first: leaving WAL mode checkpoints, which would sync otherwise.
    sqlite3_exec(in_db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(in_db, "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr);
}

}  // namespace

SchemaVersion SessionConverter::read_schema_version() {
    SchemaVersion version{-1, -1};
    version.major = read_first_int64(handle(), kSchemaVersionMajorQuery);
    version.minor = read_first_int64(handle(), kSchemaVersionMinorQuery);
    return version;
}

namespace {

// The version query fails to compile, or to read, in a file that holds no session's info table.
void mark_no_session(boost::exception& io_error) {
    const int* code = boost::get_error_info<errinfo_sqlite_err_code>(io_error);
    if (code != nullptr && ((*code & 0xff) == SQLITE_ERROR || (*code & 0xff) == SQLITE_CORRUPT)) {
        io_error << errinfo_conversion_status(MIXER_SESSION_NOT_A_SESSION);
    }
}

}  // namespace

bool SessionConverter::convert(std::uint64_t in_applicationType, int in_destMajor,
                               int in_destMinor) {
    // The steps rely on the setting: a connection that refuses it is the library's failure.
    with_status(MIXER_SESSION_INTERNAL_ERROR, [this] { enable_legacy_alter_table(); });
    SchemaVersion current{-1, -1};
    try {
        current = read_schema_version();
    } catch (boost::exception& error) {
        mark_no_session(error);
        throw;
    }
    prefer_large_transactions(handle(), m_private_copy);
    if (m_private_copy) {
        write_without_journal(handle());
    } else {
        make_commits_durable(handle());
    }
    m_version_before = current;
    m_chosen_step = choose_step(current, in_destMajor, in_destMinor);
    return with_status(MIXER_SESSION_ROLLED_BACK,
                       [&] { return run_chosen_step(in_applicationType); });
}

bool SessionConverter::run_chosen_step(std::uint64_t in_applicationType) {
    switch (m_chosen_step) {
        case MIXER_SESSION_STEP_UPGRADE:
            return upgrade_1_3_to_2_0(in_applicationType);
        case MIXER_SESSION_STEP_DOWNGRADE:
            return downgrade_2_0_to_1_3(in_applicationType);
        case MIXER_SESSION_STEP_NONE:
        case MIXER_SESSION_STEP_DEFAULT:
            break;
    }
    return migrate_default();
}

mixer_session_step choose_step(SchemaVersion in_current, int in_destMajor,
                               int in_destMinor) noexcept {
    if (in_current.major == 1 && in_current.minor == 3 && in_destMajor == 2 && in_destMinor == 0) {
        return MIXER_SESSION_STEP_UPGRADE;
    }
    if (in_current.major == 2 && in_current.minor == 0 && in_destMajor == 1 && in_destMinor == 3) {
        return MIXER_SESSION_STEP_DOWNGRADE;
    }
    return MIXER_SESSION_STEP_DEFAULT;
}

SessionConverter::SessionConverter() noexcept
    : m_diagnostic_sink(platform::debug_output),
      m_version_before{-1, -1},
      m_chosen_step(MIXER_SESSION_STEP_NONE),
      m_step_failure() {}

void SessionConverter::record_step_failure(const boost::exception& in_error) {
    const SqliteFailureCodes codes = failure_codes_of(in_error);
    StepFailure failure;
    failure.failed = true;
    if (const std::string* function = boost::get_error_info<errinfo_sqlite_function>(in_error)) {
        failure.function = *function;
    }
    if (const std::string* sql = boost::get_error_info<errinfo_sqlite_sqlstr>(in_error)) {
        failure.sql = *sql;
    }
    if (const std::string* message = boost::get_error_info<errinfo_sqlite_err_msg>(in_error)) {
        failure.message = *message;
    }
    if (const int* code = boost::get_error_info<errinfo_sqlite_err_code>(in_error)) {
        failure.code = *code;
    }
    // The codes follow the error: an error raised without them reports its own code.
    failure.extended_code = codes.extended_code != 0 ? codes.extended_code : failure.code;
    failure.system_errno = codes.system_errno;
    m_step_failure = std::move(failure);
}

}  // namespace mixer_session
