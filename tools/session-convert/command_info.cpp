// session-convert info FILE [--to MAJOR.MINOR]
#include "cli_options.h"
#include "commands.h"
#include "conversion.h"
#include "escape.h"
#include "file_checks.h"
#include "interrupts.h"
#include "json_output.h"
#include "messages.h"
#include "progress.h"
#include "schema_diff.h"
#include "scratch_folder.h"
#include "session_reader.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <system_error>

namespace session_convert {

namespace {

struct InfoOptions {
    std::string file;
    // With --to: the version a conversion is tried for.
    SchemaVersion target;
    bool with_target = false;
};

// What the trial's outcome tells of a conversion; after a committed one, what it changed in the
// copy at in_copy, compared with in_before.
void describe_trial(ConversionPreview& io_preview, const ConvertOutcome& in_outcome,
                    const SessionFacts& in_before, const std::string& in_copy) {
    io_preview.step = in_outcome.step;
    io_preview.diagnostic = in_outcome.diagnostic;
    io_preview.details = in_outcome.details;
    io_preview.status = in_outcome.status;
    io_preview.already_migrated = in_outcome.already_migrated;
    // Nothing of a cancelled trial is left to show, and an already migrated session is found
    // before any copy is made: no step to name, nothing tried.
    io_preview.tried = in_outcome.status != Status::cancelled && !in_outcome.already_migrated;
    ReadFailure failure;
    switch (in_outcome.status) {
        case Status::converted:
            if (const std::optional<SessionFacts> after = read_session(in_copy, failure)) {
                io_preview.version_after = in_outcome.version_after;
                io_preview.changes = compare_tables(in_before, *after);
                io_preview.objects = compare_objects(in_before, *after);
                io_preview.message = "the conversion would succeed";
            } else {
                io_preview.status = Status::error;
                io_preview.message = "cannot read the converted copy: " + failure.message;
            }
            return;
        case Status::rolled_back:
            io_preview.message =
                (io_preview.step ? step_phrase(*io_preview.step) : "the conversion") +
                " would fail and be rolled back: " + in_outcome.reason;
            return;
        case Status::cancelled:
            io_preview.message = "not known: the trial was cancelled";
            return;
        default:
            if (in_outcome.already_migrated) {
                io_preview.message = "nothing to do: " + in_outcome.reason;
                return;
            }
            io_preview.status = Status::error;
            io_preview.message = "the conversion would fail: " + in_outcome.reason;
    }
}

// Runs the conversion on a copy in a scratch folder and compares the tables before and after;
// the file itself is only read. An interrupt cancels the trial.
ConversionPreview preview_conversion(const std::string& in_file, const SessionFacts& in_before,
                                     const SchemaVersion& in_target,
                                     const Interrupts& in_interrupts) {
    ConversionPreview preview;
    preview.target = in_target;
    const ScratchFolder scratch;
    if (scratch.path().empty()) {
        preview.tried = false;
        preview.status = Status::error;
        preview.message = "the conversion was not tried: " + scratch.message();
        return preview;
    }
    // The library makes the copy itself (with the source's -journal or -wal), exactly as a real
    // conversion into a new file would.
    ConvertRequest request;
    request.source = in_file;
    request.destination = scratch.path() + "/copy.session";
    request.target = in_target;
    request.cancel = &in_interrupts.stop();
    describe_trial(preview, convert_session(request), in_before, request.destination);
    return preview;
}

std::string version_line(const InfoFacts& in_info) {
    const bool view = in_info.info_is_view;
    if (!view && !in_info.has_info_table) {
        return "unknown (the file has no table info)";
    }
    if (!in_info.version) {
        return view ? "unknown (info is a view whose version cannot be read: " +
                          shown(in_info.version_problem) + ")"
                    : "unknown (table info lacks the version columns)";
    }
    if (!in_info.version->has_row()) {
        return view ? "none (info is a view, which yields no row)" : "none (table info has no row)";
    }
    return to_text(*in_info.version) + (view ? " (info is a view)" : "");
}

std::string rows_text(const std::optional<std::int64_t>& in_rows) {
    // A missing count is not the same as an empty table: no value gives "?", while a count of 0
    // gives "0".
    if (!in_rows) {
        return "?";
    }
    return std::to_string(*in_rows);
}

// The items in one line, separated by commas; "none" for no item.
template <typename Item, typename Text>
std::string listed(const std::vector<Item>& in_items, Text in_text) {
    std::string text;
    for (const Item& item : in_items) {
        text += (text.empty() ? "" : ", ") + in_text(item);
    }
    return in_items.empty() ? "none" : text;
}

// "show (12 rows)", "old -> new (3 -> 3 rows)": a table with the counts the change has.
std::string change_text(const TableChange& in_change, bool in_before, bool in_after) {
    const std::string name = in_change.old_name.empty() || in_change.old_name == in_change.name
                                 ? shown(in_change.name)
                                 : shown(in_change.old_name) + " -> " + shown(in_change.name);
    const std::string before = in_before ? rows_text(in_change.rows_before) : "";
    const std::string after = in_after ? rows_text(in_change.rows_after) : "";
    return name + " (" + before + (in_before && in_after ? " -> " : "") + after + " rows)";
}

// One fact of the text form: its label, padded, and its text.
void print_line(const char* in_label, const std::string& in_text) {
    std::cout << fmt::format("  {:<18}{}\n", in_label, in_text);
}

// What the trial on a copy found, in the text form; in_info is the session's.
void print_preview(const ConversionPreview& in_preview, const InfoFacts& in_info,
                   const OutputOptions& in_output) {
    std::ostream& out = std::cout;
    if (!in_preview.tried) {
        // One line: no temporary copy, so nothing about the conversion but why.
        out << "conversion to " << to_text(in_preview.target) << ": " << in_preview.message << "\n";
        return;
    }
    out << "conversion to " << to_text(in_preview.target)
        << " (tried on a temporary copy; the file was not changed):\n";
    print_line("step:", in_preview.step ? step_phrase(*in_preview.step) : "unknown");
    if (in_preview.status != Status::converted) {
        print_line("result:", in_preview.message);
        if (in_output.verbose) {
            out << in_preview.details;
        }
        return;
    }
    // The stored version, without the remark on a view.
    print_line("result:", "converts, version " +
                              (in_info.info_is_view && in_info.version ? to_text(*in_info.version)
                                                                       : version_line(in_info)) +
                              " -> " + to_text(in_preview.version_after));
    const TableChanges& changes = in_preview.changes;
    const auto counts = [](bool in_before, bool in_after) {
        return [=](const TableChange& in_change) {
            return change_text(in_change, in_before, in_after);
        };
    };
    print_line("creates:", listed(changes.created, counts(false, true)));
    print_line("rebuilds:", listed(changes.rebuilt, counts(true, true)));
    print_line("drops:", listed(changes.dropped, counts(true, false)));
    print_line("renames:", listed(changes.renamed, counts(true, true)));
    print_line("loses:", listed(in_preview.objects.dropped, lost_text));
    print_line("breaks:", listed(in_preview.objects.broken_views, lost_text));
}

// The text form, on standard output (main flushes it at the end).
void print_text(const std::string& in_file, const SessionFacts& in_session,
                const std::optional<ConversionPreview>& in_preview,
                const OutputOptions& in_output) {
    const InfoFacts& info = in_session.info;
    std::cout << shown_path(in_file) << "\n";
    print_line("schema version:", version_line(info));
    print_line("application type:",
               info.application_type ? std::to_string(*info.application_type) : "unknown");
    print_line("looks like:", layout_phrase(in_session.layout));
    print_line("tables:", std::to_string(in_session.tables.size()));
    std::vector<std::pair<std::string, std::string>> rows;
    for (const TableFacts& table : in_session.tables) {
        rows.emplace_back(shown(table.name), fmt::format("{:>8}{}", rows_text(table.rows),
                                                         table.rows == 1 ? " row" : " rows"));
    }
    std::cout << aligned_rows(rows, 4);
    if (in_preview) {
        print_preview(*in_preview, info, in_output);
    }
}

int run_info(const InfoOptions& in_options, const OutputOptions& in_output) {
    const Interrupts interrupts;
    const std::string& file = in_options.file;
    ReadFailure failure;
    failure.message = kind_refusal(file, file_kind(file), Role::source);
    std::optional<SessionFacts> session;
    if (failure.message.empty()) {
        session = read_session(file, failure);
    }
    // Another process holds the file locked (a writer in exclusive locking mode, or one
    // committing for longer than the wait): the file is in use, not broken.
    const bool busy = failure.status == MIXER_SESSION_BUSY;
    if (busy) {
        failure.message = quote_name(file) +
                          " is in use by another process, which holds it locked; try again once "
                          "it has closed the file";
    } else if (failure.sqlite_code == SQLITE_NOTADB) {
        failure.message += "; check that it is a mixer session file";
    }
    if (!session) {
        const int status = busy ? kExitBusy : kExitFileError;
        if (in_output.json) {
            std::cout << json_text(read_error_json(file, failure.message, status), 2) << std::endl;
        } else {
            report(failure.message);
        }
        return status;
    }

    std::optional<ConversionPreview> preview;
    if (in_options.with_target) {
        preview = preview_conversion(file, *session, in_options.target, interrupts);
    }
    int exit_status = preview ? exit_code_for(preview->status) : kExitSuccess;
    // An interrupt's status, in the JSON too.
    if (interrupts.exit_status() != 0) {
        exit_status = interrupts.exit_status();
    }
    if (in_output.json) {
        std::cout << json_text(session_json(file, *session, preview, exit_status), 2) << std::endl;
    } else if (!in_output.quiet) {
        print_text(file, *session, preview, in_output);
    } else if (preview && preview->status != Status::converted) {
        report(preview->message);
    }
    return interrupts.exit_status() != 0 ? interrupts.exit_status() : exit_status;
}

}  // namespace

CLI::App* setup_info(CLI::App& in_app, CommandResult& out_result) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command = in_app.add_subcommand(
        "info", "Show a session's version, application type, layout and tables (read-only)");
    command->add_option("FILE", options->file, "The session file (opened read-only)")
        ->required()
        ->type_name("FILE");
    const CLI::Option* to_option =
        add_target_option(*command, options->target,
                          "Also show what converting to MAJOR.MINOR would do (tried on a "
                          "temporary copy), and what the host added that it would lose");
    // The exit codes are listed once, in the tool's own help (session-convert --help).
    command->footer(
        "With --to, the exit status is the one the conversion would give. While another process "
        "holds FILE locked (a writer in exclusive locking mode), info says it is in use and exits "
        "with 4.\n\n"
        "Examples:\n"
        "  session-convert info show.session\n"
        "  session-convert info show.session --to 2.0\n"
        "  session-convert info show.session --to 2.0 --json");
    command->callback([options, to_option, &out_result] {
        options->with_target = to_option->count() > 0;
        out_result.exit_status = run_info(*options, out_result.output);
    });
    return command;
}

}  // namespace session_convert
