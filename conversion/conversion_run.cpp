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

// info.application_type of the first row, or -1 when there is none or it cannot be read. The
// read never throws, so that the version query keeps the errors it has always raised.
std::int64_t read_application_type(sqlite3* in_db) noexcept {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(in_db, "SELECT application_type FROM info", -1, &statement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(statement);
        return -1;
    }
    std::int64_t value = -1;
    if (sqlite3_step(statement) == SQLITE_ROW &&
        sqlite3_column_type(statement, 0) == SQLITE_INTEGER) {
        value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
}

// The version as the step left it, or -1.-1 when it cannot be read.
SchemaVersion read_version_after(SessionConverter& in_converter) noexcept {
    try {
        return in_converter.read_schema_version();
    } catch (...) {
        return SchemaVersion{-1, -1};
    }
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
    out_facts.version_after = read_version_after(in_converter);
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
