#include "conversion/conversion_run.h"

#include "conversion/conversion_progress.h"
#include "conversion/destination.h"
#include "conversion/scratch_file.h"
#include "conversion/source_copy.h"
#include "conversion/version_query.h"
#include "platform/platform.h"

#include <boost/filesystem.hpp>
#include <boost/throw_exception.hpp>

#include <sqlite3.h>

#include <cstring>

namespace mixer_session {

namespace {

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

// The session's own application type, or -1 when it has none (no row, or NULL).
std::int64_t read_own_application_type(sqlite3* in_db) noexcept {
    return read_first_value(in_db,
                            "SELECT application_type FROM info WHERE application_type NOT NULL");
}

SchemaVersion read_version_after(sqlite3* in_db) noexcept {
    return SchemaVersion{read_first_value(in_db, kSchemaVersionMajorQuery),
                         read_first_value(in_db, kSchemaVersionMinorQuery)};
}

// Takes no memory, so that it cannot replace the error passing through.
void record_dispatch(SessionConverter& in_converter, ConversionFacts& out_facts) noexcept {
    out_facts.version_before = in_converter.version_before();
    out_facts.step = in_converter.chosen_step();
    if (out_facts.step != MIXER_SESSION_STEP_NONE) {
        out_facts.stage = ConversionStage::running_step;
    }
    out_facts.step_failure = in_converter.take_step_failure();
}

// The application type the step records: the session's own when the caller asks to keep it and
// the session has one.
std::uint64_t application_type_to_record(std::uint64_t in_asked, std::int64_t in_own,
                                         const ConversionOptions& in_options) noexcept {
    if (in_options.keep_application_type && in_own >= 0) {
        return static_cast<std::uint64_t>(in_own);
    }
    return in_asked;
}

// SQLite calls the progress handler every this many virtual machine instructions: often enough
// that a cancel stops a long statement within milliseconds, rarely enough to cost nothing.
constexpr int kInstructionsPerTick = 4000;

// The step's work as the progress handler counts it, estimated from the pages of the file: the
// upgrade and the downgrade, which read and rewrite the large tables, take about one tick for
// every four pages (measured at 100k snapshots: 5,300 ticks for 20,600 pages). The default
// migration touches far less; its estimate is met at its end.
constexpr std::uint64_t kPagesPerTick = 4;

int count_step_work(void* in_progress) {
    ConversionProgress* progress = static_cast<ConversionProgress*>(in_progress);
    progress->advance(1);
    return progress->cancel_requested() ? 1 : 0;
}

// Follows the step with the caller's progress, when there is one: the handler interrupts the
// statement under way once the caller asked to stop.
class StepProgress {
  public:
    explicit StepProgress(sqlite3* in_db) : m_db(in_db), m_progress(current_progress()) {
        if (m_progress == nullptr) {
            return;
        }
        const std::int64_t pages = read_first_value(in_db, "PRAGMA page_count");
        m_progress->begin(MIXER_SESSION_PHASE_CONVERTING,
                          static_cast<std::uint64_t>(pages) / kPagesPerTick + 1);
        sqlite3_progress_handler(in_db, kInstructionsPerTick, count_step_work, m_progress);
    }
    ~StepProgress() {
        if (m_progress != nullptr) {
            sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        }
    }
    StepProgress(const StepProgress&) = delete;
    StepProgress& operator=(const StepProgress&) = delete;

    void end() noexcept {
        if (m_progress != nullptr) {
            m_progress->end();
        }
    }

  private:
    sqlite3* m_db;
    ConversionProgress* m_progress;
};

// Whether the caller asked the conversion under way on this thread to stop.
bool cancel_requested() noexcept {
    const ConversionProgress* progress = current_progress();
    return progress != nullptr && progress->cancel_requested();
}

// Opens the file (for a scratch file, with errors that name the destination), reads the facts
// before the step, converts, and reads the facts after it.
void open_and_convert(SessionConverter& in_converter, const char* in_file,
                      const char* in_destination, std::uint64_t in_applicationType,
                      int in_destMajor, int in_destMinor, const ConversionOptions& in_options,
                      ScratchFile* io_scratch, ConversionFacts& out_facts, bool& out_committed) {
    out_facts.stage = ConversionStage::opening;
    in_converter.open_db(in_file, in_destination);
    out_facts.stage = ConversionStage::reading_version;
    out_facts.application_type_before = read_application_type(in_converter.handle());
    // That first read played a carried journal or WAL into the scratch file: SQLite may now
    // remove it and make its own.
    if (io_scratch != nullptr) {
        io_scratch->release_companion();
    }
    const std::uint64_t recorded = application_type_to_record(
        in_applicationType, read_own_application_type(in_converter.handle()), in_options);
    StepProgress progress(in_converter.handle());
    try {
        out_committed = in_converter.convert(recorded, in_destMajor, in_destMinor);
    } catch (...) {
        record_dispatch(in_converter, out_facts);
        if (cancel_requested()) {
            throw conversion_cancelled();
        }
        throw;
    }
    record_dispatch(in_converter, out_facts);
    if (cancel_requested()) {
        // The step the handler interrupted was rolled back: nothing of it stays.
        throw conversion_cancelled();
    }
    progress.end();
    out_facts.stage = ConversionStage::done;
    if (!out_committed && in_converter.is_private_copy()) {
        // A rolled-back step changed nothing; the private copy itself is thrown away.
        out_facts.version_after = out_facts.version_before;
        out_facts.application_type_after = out_facts.application_type_before;
        return;
    }
    out_facts.version_after = read_version_after(in_converter.handle());
    out_facts.application_type_after = read_application_type(in_converter.handle());
}

// Converts the file itself, journalled and synced by SQLite.
bool convert_file_itself(SessionConverter& in_converter, const char* in_file,
                         std::uint64_t in_applicationType, int in_destMajor, int in_destMinor,
                         const ConversionOptions& in_options, ConversionFacts& out_facts) {
    bool committed = false;
    try {
        open_and_convert(in_converter, in_file, in_file, in_applicationType, in_destMajor,
                         in_destMinor, in_options, nullptr, out_facts, committed);
    } catch (const sqlite_error_base&) {
        out_facts.sqlite_codes = in_converter.failure_codes();
        throw;
    }
    in_converter.close();
    return committed;
}

// Gives the committed copy its journal mode back: a WAL session stays a WAL session.
void restore_journal_mode(SessionConverter& in_converter, bool in_wal) {
    in_converter.exec(in_wal ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE");
}

// The bytes the copy reads: the source and the journal or WAL beside it, as they are now.
std::uint64_t bytes_to_copy(const char* in_source, platform::FileHandle in_source_file) noexcept {
    platform::FileIdentity identity;
    boost::system::error_code error;
    std::uint64_t bytes = platform::identify(in_source_file, identity, error) ? identity.size : 0;
    const std::string source(in_source);
    for (const char* suffix : {"-journal", "-wal"}) {
        if (platform::identify_name((source + suffix).c_str(), identity, error)) {
            bytes += identity.size;
        }
    }
    return bytes;
}

// Puts the finished copy where the options say; the refusals leave everything as it was.
void publish(ScratchFile& io_scratch, const char* in_source, const char* in_destination,
             SourceCopy& io_copy, const ConversionOptions& in_options) {
    if (in_options.in_place_guarded) {
        if (!publish_over_unchanged_source(io_scratch, in_source, io_copy)) {
            throw source_changed_error(
                "the source changed, or was in use, while it was being converted");
        }
    } else if (in_options.no_replace) {
        if (!publish_without_replacing(io_scratch, in_destination)) {
            throw destination_exists_error("the destination appeared during the conversion");
        }
    } else {
        publish_replacing(io_scratch, in_destination);
    }
}

// After a failure, the destination holds a fresh unconverted copy of the source, as it did when
// the conversion worked on the destination itself; the failure stays the call's answer.
void leave_unconverted_copy(const char* in_source, const char* in_destination) noexcept {
    try {
        prepare_destination(in_source, in_destination);
    } catch (...) {
    }
}

// Converts a private copy of the source beside the destination, and only a committed one takes
// the destination's name: the copy is written once, without a journal, and synced once.
bool convert_copy(SessionConverter& in_converter, const char* in_source, const char* in_destination,
                  std::uint64_t in_applicationType, int in_destMajor, int in_destMinor,
                  const ConversionOptions& in_options, ConversionFacts& out_facts) {
    if (!in_options.in_place_guarded) {
        refuse_unsafe_destination(in_source, in_destination);
    }
    if (in_options.no_replace && !in_options.in_place_guarded &&
        platform::entry_kind(in_destination, false) != platform::EntryKind::missing) {
        throw destination_exists_error("the destination exists");
    }
    const bool keep_destination = in_options.keep_destination_on_failure || in_options.no_replace ||
                                  in_options.in_place_guarded;
    const bool source_failure_keeps =
        keep_destination || in_options.source_failure_keeps_destination;
    OpenFile source(source_failure_keeps ? open_source_file(in_source)
                                         : open_source_file(in_source, in_destination));
    // The copy is made beside the file it replaces: a guarded in-place conversion's is the
    // source's own entry.
    const std::string target =
        in_options.in_place_guarded ? resolved_source(in_source) : std::string(in_destination);
    remove_abandoned_scratch_files(folder_of(target));
    // The source itself is converted: a hot journal beside it is played back first, as any
    // reader would, so that the guard later finds the source as it was copied.
    if (in_options.in_place_guarded && platform::entry_kind((target + "-journal").c_str(), false) ==
                                           platform::EntryKind::regular) {
        settle_hot_journal(target);
    }
    if (!room_for(in_source, target.c_str())) {
        out_facts.copy_missing = true;
        if (keep_destination) {
            BOOST_THROW_EXCEPTION(boost::filesystem::filesystem_error(
                "copy_file", boost::filesystem::path(in_destination),
                platform::error_for(boost::system::errc::no_space_on_device)));
        }
        // Without the keep flags, no room removes the old destination, and the open of the copy
        // that was never made fails: KVTR_ConvertSession's documented result.
        remove_existing_destination(in_destination);
        out_facts.stage = ConversionStage::opening;
        try {
            in_converter.open_db(in_destination);
        } catch (const sqlite_error_base&) {
            out_facts.sqlite_codes = in_converter.failure_codes();
            throw;
        }
    }
    ConversionProgress* progress = current_progress();
    if (progress != nullptr) {
        progress->begin(MIXER_SESSION_PHASE_COPYING, bytes_to_copy(in_source, source.get()));
    }
    ScratchCopy made = make_scratch_copy(in_source, source.get(), target, in_destination,
                                         source_failure_keeps, in_options.in_place_guarded);
    if (progress != nullptr) {
        progress->end();
    }
    ScratchFile& scratch = *made.file;
    SourceCopy& copy = made.source;
    in_converter.set_private_copy(true);
    bool committed = false;
    try {
        open_and_convert(in_converter, scratch.name().c_str(), in_destination, in_applicationType,
                         in_destMajor, in_destMinor, in_options, &scratch, out_facts, committed);
        if (committed) {
            restore_journal_mode(in_converter, copy.wal);
        }
    } catch (...) {
        out_facts.sqlite_codes = in_converter.failure_codes();
        in_converter.close();
        scratch.discard();
        // A cancelled conversion leaves the destination as it was, whatever the options.
        if (!keep_destination && !cancel_requested()) {
            leave_unconverted_copy(in_source, in_destination);
        }
        throw;
    }
    in_converter.close();
    if (!committed) {
        scratch.discard();
        if (!keep_destination) {
            leave_unconverted_copy(in_source, in_destination);
        }
        return false;
    }
    // The publication: the result's sync and its rename. A cancel is honoured up to here.
    if (progress != nullptr) {
        progress->begin(MIXER_SESSION_PHASE_PUBLISHING, 1);
        if (progress->cancel_requested()) {
            scratch.discard();
            throw conversion_cancelled();
        }
    }
    // In place, the result keeps the source's owner; a replaced destination keeps its own.
    finish_scratch_file(scratch, source.get(), in_destination,
                        in_options.in_place_guarded ? platform::owner_of(source.get())
                                                    : platform::owner_of_entry(in_destination));
    // Windows replaces no file that is open, this handle on the source included. POSIX keeps
    // it: closing any descriptor of the source drops every lock the process holds on it, the
    // held snapshot's too.
    if (!platform::replaces_open_files()) {
        source.close();
        copy.source_file = platform::kNoFile;
    }
    publish(scratch, in_source, in_destination, copy, in_options);
    if (progress != nullptr) {
        progress->end();
    }
    return true;
}

}  // namespace

bool run_conversion(const char* in_source, const char* in_destination,
                    std::uint64_t in_applicationType, int in_destMajor, int in_destMinor,
                    ConversionFacts& out_facts, DiagnosticSink in_sink,
                    const ConversionOptions& in_options) {
    SessionConverter converter;
    converter.set_diagnostic_sink(in_sink);
    // Two names of one directory entry would otherwise have the preparation delete the source
    // before copying it: such a file is converted in place, as for identical strings.
    out_facts.in_place = converts_in_place(in_source, in_destination);
    if (out_facts.in_place && in_options.no_replace && !in_options.in_place_guarded) {
        // The destination is the source itself, which exists.
        throw destination_exists_error("the destination is the source itself");
    }
    if (out_facts.in_place && !in_options.in_place_guarded) {
        return convert_file_itself(converter, in_destination, in_applicationType, in_destMajor,
                                   in_destMinor, in_options, out_facts);
    }
    out_facts.stage = ConversionStage::preparing;
    return convert_copy(converter, in_source, in_destination, in_applicationType, in_destMajor,
                        in_destMinor, in_options, out_facts);
}

}  // namespace mixer_session
