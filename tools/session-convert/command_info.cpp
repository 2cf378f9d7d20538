#include "commands.h"

#include "conversion.h"
#include "error_text.h"
#include "json_output.h"
#include "schema_diff.h"
#include "session_reader.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace session_convert {

namespace fs = std::filesystem;

namespace {

// A folder of its own under the temporary folder, removed with everything in it.
class ScratchFolder {
  public:
    ScratchFolder() {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern =
            std::string(folder && *folder ? folder : "/tmp") + "/session-convert-info-XXXXXX";
        if (::mkdtemp(&pattern[0]) != nullptr) {
            m_path = pattern;
        } else {
            m_error = errno;
        }
    }
    ~ScratchFolder() {
        if (!m_path.empty()) {
            std::error_code ignored;
            fs::remove_all(m_path, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }
    int error() const { return m_error; }

  private:
    std::string m_path;
    int m_error = 0;
};

// Runs the conversion on a copy in a scratch folder and compares the tables
// before and after; the file itself is only read.
ConversionPreview preview_conversion(const std::string& in_file, const SessionFacts& in_before,
                                     const SchemaVersion& in_target) {
    ConversionPreview preview;
    preview.target = in_target;
    if (in_before.info.version) {
        preview.step = step_for(*in_before.info.version, in_target);
    }
    const ScratchFolder scratch;
    if (scratch.path().empty()) {
        preview.status = Status::error;
        preview.message = describe_system_error(
            "make a temporary folder in", fs::temp_directory_path().string(), scratch.error());
        return preview;
    }
    const std::string copy = (fs::path(scratch.path()) / fs::path(in_file).filename()).string();
    const std::uint64_t application_type = in_before.info.application_type.value_or(0) != 0 ? 1 : 0;
    // The library makes the copy itself (with the source's -journal or -wal), exactly as a real
    // conversion into a new file would.
    const LibraryCall call = call_library(in_file, copy, application_type, in_target, in_file,
                                          "a temporary copy of " + in_file);
    preview.diagnostic = call.diagnostic;
    switch (call.result) {
        case LibraryCall::Result::committed:
            try {
                const SessionFacts after = read_session(copy, Access::own_file);
                preview.version_after = after.info.version;
                preview.changes = compare_tables(in_before, after);
                preview.status = Status::converted;
                preview.message = "the conversion would succeed";
            } catch (const ReadError& error) {
                preview.status = Status::error;
                preview.message = std::string("cannot read the converted copy: ") + error.what();
            }
            break;
        case LibraryCall::Result::rolled_back: {
            preview.status = Status::rolled_back;
            const SqliteFacts facts = facts_of_diagnostic(call.diagnostic);
            preview.message = (preview.step ? step_phrase(*preview.step) : "the conversion") +
                              " would fail and be rolled back";
            if (facts.code || facts.message) {
                preview.message += ": " + sqlite_reason(facts);
            }
            break;
        }
        case LibraryCall::Result::threw:
            preview.status = Status::error;
            preview.message = call.message;
            break;
    }
    return preview;
}

std::string version_line(const InfoFacts& in_info) {
    if (!in_info.has_info_table) {
        return "unknown (the file has no table info)";
    }
    if (!in_info.version) {
        return "unknown (table info lacks the version columns)";
    }
    if (!in_info.version->has_row()) {
        return "none (table info has no row)";
    }
    return to_text(*in_info.version);
}

std::string rows_text(const std::optional<std::int64_t>& in_rows) {
    if (!in_rows) {
        return "?";
    }
    return std::to_string(*in_rows);
}

std::string change_list(const std::vector<TableChange>& in_changes, char in_kind) {
    if (in_changes.empty()) {
        return "none";
    }
    std::string text;
    for (const TableChange& change : in_changes) {
        if (!text.empty()) {
            text += ", ";
        }
        switch (in_kind) {
            case 'c':
                text += change.name + " (" + rows_text(change.rows_after) + " rows)";
                break;
            case 'd':
                text += change.name + " (" + rows_text(change.rows_before) + " rows)";
                break;
            case 'r':
                text += change.old_name + " -> " + change.name + " (" +
                        rows_text(change.rows_before) + " -> " + rows_text(change.rows_after) +
                        " rows)";
                break;
            default:
                text += change.name + " (" + rows_text(change.rows_before) + " -> " +
                        rows_text(change.rows_after) + " rows)";
                break;
        }
    }
    return text;
}

void print_text(const std::string& in_file, const SessionFacts& in_session,
                const std::optional<ConversionPreview>& in_preview,
                const OutputOptions& in_output) {
    std::ostream& out = std::cout;
    const auto label = [&out](const char* in_label) {
        out << "  " << std::left << std::setw(18) << in_label;
    };
    out << in_file << "\n";
    label("schema version:");
    out << version_line(in_session.info) << "\n";
    label("application type:");
    out << (in_session.info.application_type ? std::to_string(*in_session.info.application_type)
                                             : std::string("unknown"))
        << "\n";
    label("looks like:");
    out << shape_phrase(classify(in_session)) << "\n";
    label("tables:");
    out << in_session.tables.size() << "\n";
    std::size_t width = 0;
    for (const TableFacts& table : in_session.tables) {
        width = std::max(width, table.name.size());
    }
    for (const TableFacts& table : in_session.tables) {
        out << "    " << std::left << std::setw(static_cast<int>(width)) << table.name << "  "
            << std::right << std::setw(8) << rows_text(table.rows)
            << (table.rows == std::optional<std::int64_t>(1) ? " row\n" : " rows\n");
    }
    if (in_preview) {
        out << "conversion to " << to_text(in_preview->target)
            << " (tried on a temporary copy; the file was not changed):\n";
        label("step:");
        out << (in_preview->step ? step_phrase(*in_preview->step) : std::string("unknown")) << "\n";
        label("result:");
        if (in_preview->status == Status::converted) {
            out << "converts, version " << version_line(in_session.info) << " -> "
                << to_text(in_preview->version_after) << "\n";
            label("creates:");
            out << change_list(in_preview->changes.created, 'c') << "\n";
            label("rebuilds:");
            out << change_list(in_preview->changes.rebuilt, 'b') << "\n";
            label("drops:");
            out << change_list(in_preview->changes.dropped, 'd') << "\n";
            label("renames:");
            out << change_list(in_preview->changes.renamed, 'r') << "\n";
        } else {
            out << in_preview->message << "\n";
            if (in_output.verbose && !in_preview->diagnostic.empty()) {
                out << in_preview->diagnostic;
            }
        }
    }
    out << std::flush;
}

}  // namespace

int run_info_command(const InfoArguments& in_arguments, const OutputOptions& in_output) {
    const std::string& file = in_arguments.file;
    std::string failure;
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) {
        failure = describe_system_error("read", file, error ? error.value() : ENOENT);
    } else if (fs::is_directory(status)) {
        failure = "'" + file + "' is a folder, not a session file";
    }
    SessionFacts session;
    if (failure.empty()) {
        try {
            session = read_session(file);
        } catch (const ReadError& read_error) {
            failure = read_error.what();
            const std::string advice = sqlite_advice({read_error.code(), {}, {}, {}, {}});
            if (!advice.empty()) {
                failure += "; " + advice;
            }
        }
    }
    if (!failure.empty()) {
        if (in_output.json) {
            std::cout << read_error_json(file, failure).dump(2) << std::endl;
        } else {
            report(failure);
        }
        return kExitFileError;
    }

    std::optional<ConversionPreview> preview;
    if (in_arguments.target) {
        preview = preview_conversion(file, session, *in_arguments.target);
    }
    const int exit_status = preview ? exit_code_for(preview->status) : kExitSuccess;
    if (in_output.json) {
        nlohmann::ordered_json object = session_json(file, session, preview);
        object["exit_code"] = exit_status;
        std::cout << object.dump(2) << std::endl;
    } else if (!in_output.quiet) {
        print_text(file, session, preview, in_output);
    } else if (preview && preview->status != Status::converted) {
        report(preview->message);
    }
    return exit_status;
}

}  // namespace session_convert
