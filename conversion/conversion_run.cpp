#include "conversion/conversion_run.h"

#include "conversion/destination.h"

#include <boost/filesystem/operations.hpp>

#include <sqlite3.h>

#include <cstring>

namespace mixer_session {

namespace {

bool same_bytes(const char* in_first, const char* in_second) {
    return std::strcmp(in_first, in_second) == 0;
}

bool entry_exists(const char* in_path) {
    boost::system::error_code error;
    return boost::filesystem::exists(boost::filesystem::path(in_path), error) && !error;
}

// Column 0 of the first row of in_sql, or -1 when there is no row or the query fails. The
// facts read around the step take no memory of the library's and never throw, so that the
// conversion's own result and errors stay what they are without them.
std::int64_t read_first_value(sqlite3* in_db, const char* in_sql) noexcept {
    sqlite3_stmt* statement = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(in_db, in_sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
}

std::int64_t read_application_type(sqlite3* in_db) noexcept {
    return read_first_value(in_db, "SELECT application_type FROM info");
}

SchemaVersion read_version_after(sqlite3* in_db) noexcept {
    return SchemaVersion{
        static_cast<int>(read_first_value(in_db, "SELECT schema_version_major FROM info")),
        static_cast<int>(read_first_value(in_db, "SELECT schema_version_minor FROM info"))};
}

// Takes no memory, so that it cannot replace the error passing through.
void record_dispatch(SessionConverter& in_converter, ConversionFacts& out_facts) noexcept {
    out_facts.version_before = in_converter.version_before();
    out_facts.step = in_converter.chosen_step();
    if (out_facts.step != ConversionStep::none) {
        out_facts.stage = ConversionStage::running_step;
    }
    out_facts.step_failure = in_converter.take_step_failure();
}

void open_and_convert(SessionConverter& in_converter, const char* in_destination,
                      std::uint64_t in_applicationType, int in_destMajor, int in_destMinor,
                      ConversionFacts& out_facts, bool& out_committed) {
    out_facts.stage = ConversionStage::opening;
    in_converter.open_db(in_destination);
    out_facts.stage = ConversionStage::reading_version;
    out_facts.application_type_before = read_application_type(in_converter.handle());
    try {
        out_committed = in_converter.convert(in_applicationType, in_destMajor, in_destMinor);
    } catch (...) {
        record_dispatch(in_converter, out_facts);
        throw;
    }
    record_dispatch(in_converter, out_facts);
    out_facts.stage = ConversionStage::done;
    out_facts.version_after = read_version_after(in_converter.handle());
    out_facts.application_type_after = read_application_type(in_converter.handle());
}

}  // namespace

bool run_conversion(const char* in_source, const char* in_destination,
                    std::uint64_t in_applicationType, int in_destMajor, int in_destMinor,
                    ConversionFacts& out_facts, DiagnosticSink in_sink) {
    SessionConverter converter;
    converter.set_diagnostic_sink(in_sink);
    // Two spellings of one file would otherwise have the preparation delete the source before
    // copying it: such a file is converted in place, as for identical strings.
    out_facts.in_place =
        same_bytes(in_source, in_destination) || names_same_file(in_source, in_destination);
    if (!out_facts.in_place) {
        out_facts.stage = ConversionStage::preparing;
        prepare_destination(in_source, in_destination);
        out_facts.copy_missing = !entry_exists(in_destination);
    }
    bool committed = false;
    try {
        open_and_convert(converter, in_destination, in_applicationType, in_destMajor, in_destMinor,
                         out_facts, committed);
    } catch (const sqlite_error_base&) {
        out_facts.sqlite_codes = converter.failure_codes();
        throw;
    }
    converter.close();
    return committed;
}

}  // namespace mixer_session
