#include "conversion/conversion_run.h"

#include "conversion/conversion_error.h"
#include "conversion/conversion_progress.h"
#include "conversion/destination.h"
#include "conversion/scratch_file.h"
#include "conversion/source_copy.h"
#include "conversion/version_query.h"
#include "platform/platform.h"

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

// The status of a failure of the file the conversion works on, when nothing says more: the
// source's when the conversion works on the source's own file or entry, else the destination's.
mixer_session_status file_status(const ConversionFacts& in_facts) noexcept {
    return in_facts.in_place ? MIXER_SESSION_SOURCE_ERROR : MIXER_SESSION_DESTINATION_ERROR;
}

// Converts the open file, recording the facts of the step; a cancel the step's handler answered
// leaves as conversion_cancelled.
bool run_step(SessionConverter& in_converter, std::uint64_t in_recorded, int in_destMajor,
              int in_destMinor, ConversionFacts& out_facts) {
    bool committed = false;
    try {
        committed = in_converter.convert(in_recorded, in_destMajor, in_destMinor);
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
    return committed;
}

// Opens the file (for a scratch file, with errors that name the destination), reads the facts
// before the step, converts, and reads the facts after it.
bool open_and_convert(SessionConverter& in_converter, const char* in_file,
                      const char* in_destination, std::uint64_t in_applicationType,
                      int in_destMajor, int in_destMinor, const ConversionOptions& in_options,
                      ScratchFile* io_scratch, ConversionFacts& out_facts) {
    with_status(file_status(out_facts), [&] { in_converter.open_db(in_file, in_destination); });
    out_facts.application_type_before = read_application_type(in_converter.handle());
    // That first read played a carried journal or WAL into the scratch file: SQLite may now
    // remove it and make its own.
    if (io_scratch != nullptr) {
        io_scratch->release_companion();
    }
    const std::uint64_t recorded = application_type_to_record(
        in_applicationType, read_own_application_type(in_converter.handle()), in_options);
    StepProgress progress(in_converter.handle());
    const bool committed = with_status(file_status(out_facts), [&] {
        return run_step(in_converter, recorded, in_destMajor, in_destMinor, out_facts);
    });
    progress.end();
    if (!committed && in_converter.is_private_copy()) {
        // A rolled-back step changed nothing; the private copy itself is thrown away.
        out_facts.version_after = out_facts.version_before;
        out_facts.application_type_after = out_facts.application_type_before;
        return false;
    }
    out_facts.version_after = read_version_after(in_converter.handle());
    out_facts.application_type_after = read_application_type(in_converter.handle());
    return committed;
}

// Converts the file itself, journalled and synced by SQLite.
bool convert_file_itself(SessionConverter& in_converter, const char* in_file,
                         std::uint64_t in_applicationType, int in_destMajor, int in_destMinor,
                         const ConversionOptions& in_options, ConversionFacts& out_facts) {
    const bool committed =
        open_and_convert(in_converter, in_file, in_file, in_applicationType, in_destMajor,
                         in_destMinor, in_options, nullptr, out_facts);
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

// Refuses, before anything is touched, a destination that must not be written.
void refuse_destination(const char* in_source, const char* in_destination,
                        const ConversionOptions& in_options) {
    if (in_options.in_place_guarded) {
        return;
    }
    refuse_unsafe_destination(in_source, in_destination);
    if (in_options.no_replace &&
        platform::entry_kind(in_destination, false) != platform::EntryKind::missing) {
        throw destination_exists_error("the destination exists");
    }
}

// Copies the open source into a scratch file beside in_target, the file the result will replace,
// where the volume has room for it. Errors of the source's own SQLite locks are the source's.
ScratchCopy copy_beside(const char* in_source, platform::FileHandle in_source_file,
                        const std::string& in_target, const char* in_destination, bool in_guarded) {
    remove_abandoned_scratch_files(folder_of(in_target));
    // The source itself is converted: a hot journal beside it is played back first, as any
    // reader would, so that the guard later finds the source as it was copied.
    if (in_guarded && platform::entry_kind((in_target + "-journal").c_str(), false) ==
                          platform::EntryKind::regular) {
        settle_hot_journal(in_target);
    }
    refuse_without_room(in_source, in_source_file, in_target.c_str());
    ConversionProgress* progress = current_progress();
    if (progress != nullptr) {
        progress->begin(MIXER_SESSION_PHASE_COPYING, bytes_to_copy(in_source, in_source_file));
    }
    ScratchCopy made = with_status(MIXER_SESSION_SOURCE_ERROR, [&] {
        return make_scratch_copy(in_source, in_source_file, in_target, in_destination, in_guarded);
    });
    if (progress != nullptr) {
        progress->end();
    }
    return made;
}

// Converts the scratch file; one whose step failed is thrown away.
bool convert_scratch(SessionConverter& in_converter, ScratchCopy& io_made,
                     const char* in_destination, std::uint64_t in_applicationType, int in_destMajor,
                     int in_destMinor, const ConversionOptions& in_options,
                     ConversionFacts& out_facts) {
    in_converter.set_private_copy(true);
    bool committed = false;
    try {
        committed = open_and_convert(in_converter, io_made.file->name().c_str(), in_destination,
                                     in_applicationType, in_destMajor, in_destMinor, in_options,
                                     io_made.file.get(), out_facts);
        if (committed) {
            // The copy is then thrown away: the conversion did not take place.
            with_status(MIXER_SESSION_ROLLED_BACK,
                        [&] { restore_journal_mode(in_converter, io_made.source.wal); });
        }
    } catch (...) {
        in_converter.close();
        io_made.file->discard();
        throw;
    }
    in_converter.close();
    if (!committed) {
        io_made.file->discard();
    }
    return committed;
}

// The publication of the committed copy: its sync and its rename. A cancel is honoured until it
// begins.
void publish_result(ScratchCopy& io_made, OpenFile& io_source, const char* in_source,
                    const char* in_destination, const ConversionOptions& in_options) {
    ConversionProgress* progress = current_progress();
    if (progress != nullptr) {
        progress->begin(MIXER_SESSION_PHASE_PUBLISHING, 1);
        if (progress->cancel_requested()) {
            io_made.file->discard();
            throw conversion_cancelled();
        }
    }
    // In place, the result keeps the source's owner; a replaced destination keeps its own.
    finish_scratch_file(*io_made.file, io_source.get(), in_destination,
                        in_options.in_place_guarded ? platform::owner_of(io_source.get())
                                                    : platform::owner_of_entry(in_destination));
    // Windows replaces no file that is open, this handle on the source included. POSIX keeps
    // it: closing any descriptor of the source drops every lock the process holds on it, the
    // held snapshot's too.
    if (!platform::replaces_open_files()) {
        io_source.close();
        io_made.source.source_file = platform::kNoFile;
    }
    publish(*io_made.file, in_source, in_destination, io_made.source, in_options);
    if (progress != nullptr) {
        progress->end();
    }
}

// Converts a private copy of the source beside the destination, and only a committed one takes
// the destination's name: the copy is written once, without a journal, and synced once. A
// failure leaves the destination as it was; the caller's policy decides what then becomes of it.
bool convert_copy(SessionConverter& in_converter, const char* in_source, const char* in_destination,
                  std::uint64_t in_applicationType, int in_destMajor, int in_destMinor,
                  const ConversionOptions& in_options, ConversionFacts& out_facts) {
    refuse_destination(in_source, in_destination, in_options);
    OpenFile source(open_source_file(in_source));
    // A guarded in-place conversion's copy is made beside the source's own entry.
    const std::string target =
        in_options.in_place_guarded ? resolved_source(in_source) : std::string(in_destination);
    ScratchCopy made =
        copy_beside(in_source, source.get(), target, in_destination, in_options.in_place_guarded);
    const bool committed = as_failure(FailureKind::failed_step, [&] {
        return convert_scratch(in_converter, made, in_destination, in_applicationType, in_destMajor,
                               in_destMinor, in_options, out_facts);
    });
    if (committed) {
        publish_result(made, source, in_source, in_destination, in_options);
    }
    return committed;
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
    return convert_copy(converter, in_source, in_destination, in_applicationType, in_destMajor,
                        in_destMinor, in_options, out_facts);
}

}  // namespace mixer_session
