/*
 * Runs a conversion step, sorts what left the call into an Outcome, and tells which of two allowed
 * contents a file holds afterwards. reference_states converts a copy of a template to get the two
 * dumps, and state_of compares a file's dump with them. A file that a failed call may have left
 * with a hot journal or WAL goes through reopen_and_check first. The functions keep nothing
 * between calls; all they share is the constant step table.
 */
#include "reliability/reliability_support.h"

#include <mixer_session/convert_session.h>
#include <mixer_session/sql_errors.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <boost/filesystem.hpp>

#include <cstdio>
#include <new>
#include <stdexcept>

namespace reliability {

const StepCase kUpgrade{"upgrade", "1.3", 2, 0};
const StepCase kDowngrade{"downgrade", "2.0", 1, 3};
// Sample and requested version are both 2.0, so this step asks for no change of version.
const StepCase kDefaultMigration{"default", "2.0", 2, 0};
// Copies the three steps above, which must stay defined before it.
const StepCase kAllSteps[3] = {kUpgrade, kDowngrade, kDefaultMigration};

void PrintTo(const StepCase& in_step, std::ostream* out) {
    *out << in_step.name;
}

const char* outcome_name(Outcome in_outcome) {
    switch (in_outcome) {
        case Outcome::returned_true:
            return "true";
        case Outcome::returned_false:
            return "false";
        case Outcome::sqlite_error:
            return "sqlite_error";
        case Outcome::filesystem_error:
            return "filesystem_error";
        case Outcome::bad_alloc:
            return "bad_alloc";
        case Outcome::other_exception:
            return "other_exception";
    }
    return "?";
}

// Handlers are tried from the top and the last one takes whatever is left, so nothing reaches the
// noexcept boundary, where it would end the process. A new specific handler belongs above catch
// (...).
Outcome convert(const char* in_source, const char* in_dest, const StepCase& in_step) noexcept {
    try {
        return KVTR_ConvertSession(in_source, in_dest, 1, in_step.major, in_step.minor)
                   ? Outcome::returned_true
                   : Outcome::returned_false;
    } catch (const std::bad_alloc&) {
        return Outcome::bad_alloc;
    } catch (const mixer_session::sqlite_error_base&) {
        return Outcome::sqlite_error;
    } catch (const boost::filesystem::filesystem_error&) {
        return Outcome::filesystem_error;
    } catch (...) {
        return Outcome::other_exception;
    }
}

// Takes the one named file only: commits that are still in a -wal beside it do not come along.
void copy_file(const std::string& in_from, const std::string& in_to) {
    test_support::write_file(in_to, test_support::read_file(in_from));
}

std::string reopen_and_check(const std::string& in_path) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error here; created empty, it would pass the
    // integrity check.
    const int opened = sqlite3_open_v2(in_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (opened != SQLITE_OK) {
        const std::string text = std::string("open: ") + sqlite3_errstr(opened);
        // SQLite wants the handle closed after a failed open too.
        sqlite3_close(db);
        return text;
    }
    std::string first_row;
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
    if (result == SQLITE_OK) {
        result = sqlite3_step(statement);
        if (result == SQLITE_ROW) {
            // The text belongs to the statement and dies with sqlite3_finalize, hence the copy
            // into first_row.
            const auto* text = sqlite3_column_text(statement, 0);
            first_row = text ? reinterpret_cast<const char*>(text) : "";
        }
    }
    // Covers a failed prepare as well as a failed step. The message has to be fetched before the
    // finalize and close below.
    if (result != SQLITE_ROW) {
        first_row = std::string("integrity_check: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return first_row;
}

const char* state_name(State in_state) {
    switch (in_state) {
        case State::unconverted:
            return "unconverted";
        case State::converted:
            return "converted";
        case State::neither:
            return "neither";
    }
    return "?";
}

State state_of(const std::string& in_path, const States& in_states) {
    test_support::DatabaseDump dump;
    try {
        dump = test_support::dump_database(in_path);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "cannot dump " << in_path << ": " << error.what();
        return State::neither;
    }
    // When both references are equal, the answer is unconverted, because that one is compared
    // first.
    if (dump == in_states.unconverted) {
        return State::unconverted;
    }
    if (dump == in_states.converted) {
        return State::converted;
    }
    return State::neither;
}

void build_session(const std::string& in_path, const StepCase& in_step, bool in_wal) {
    test_support::build_sample_session(in_path, in_step.sample);
    if (in_wal) {
        // WAL mode is recorded in the database file, so it outlasts the connection that set it.
        test_support::exec_sql(in_path, "PRAGMA journal_mode = WAL;");
    }
}

// Only copies are opened, so the template stays as it is. The scratch names are fixed: two runs at
// once need separate folders.
States reference_states(const std::string& in_template, const StepCase& in_step,
                        const std::string& in_scratch) {
    const std::string source = in_scratch + "/reference-source.session";
    const std::string dest = in_scratch + "/reference-dest.session";
    copy_file(in_template, source);
    States states;
    states.unconverted = test_support::dump_database(source);
    const Outcome outcome = convert(source, dest, in_step);
    EXPECT_EQ(Outcome::returned_true, outcome)
        << "reference conversion " << in_step.name << ": " << outcome_name(outcome);
    states.converted = test_support::dump_database(dest);
    remove_database(source);
    remove_database(dest);
    return states;
}

void remove_database(const std::string& in_path) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        // The result is ignored because a missing companion is the normal case.
        std::remove((in_path + suffix).c_str());
    }
}

}  // namespace reliability
