// mixer_session_inspect: what a session file is, and what a conversion to a target would do.
#include <mixer_session/convert_session.h>

#include "conversion/session_reader.h"
#include "conversion/sized_struct.h"
#include "platform/platform.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

namespace mixer_session {

namespace {

using Info = mixer_session_info;

// The upgrade to 2.0 stamps this version, so that a file it made is told from a 2.0 one.
constexpr SchemaVersion kUpgradeStamp{2, 1};

// The tables the default migration creates. It creates recall_safe_chainer_param first, so a
// second run on a session that has it fails; a session with all of them has had it.
constexpr const char* kDefaultMigrationTables[] = {"recall_safe_chainer_param", "routing_type",
                                                   "recall_safe_routing", "scope_chainer_param",
                                                   "scope_routing"};

std::string lower(std::string in_text) {
    std::transform(in_text.begin(), in_text.end(), in_text.begin(),
                   [](unsigned char in_char) { return static_cast<char>(std::tolower(in_char)); });
    return in_text;
}

// SQLite's table names ignore ASCII case: any spelling of a name takes it.
bool has_table_named(const SessionFacts& in_session, const char* in_name) {
    return std::any_of(
        in_session.tables.begin(), in_session.tables.end(),
        [in_name](const TableFacts& in_table) { return lower(in_table.name) == in_name; });
}

std::string version_text(const SchemaVersion& in_version) {
    return std::to_string(in_version.major) + "." + std::to_string(in_version.minor);
}

const char* layout_phrase(SessionLayout in_layout) {
    switch (in_layout) {
        case SessionLayout::v1_3:
            return "the 1.3 layout";
        case SessionLayout::v2_0:
            return "the 2.0 layout";
        case SessionLayout::default_migrated:
            return "the default migration's layout";
        case SessionLayout::unknown:
            break;
    }
    return "no known layout";
}

mixer_session_layout layout_value(SessionLayout in_layout) {
    switch (in_layout) {
        case SessionLayout::v1_3:
            return MIXER_SESSION_LAYOUT_1_3;
        case SessionLayout::v2_0:
            return MIXER_SESSION_LAYOUT_2_0;
        case SessionLayout::default_migrated:
            return MIXER_SESSION_LAYOUT_DEFAULT_MIGRATED;
        case SessionLayout::unknown:
            break;
    }
    return MIXER_SESSION_LAYOUT_UNKNOWN;
}

void clear(Info* io_info) noexcept {
    put_number(io_info, &Info::layout, std::int32_t{MIXER_SESSION_LAYOUT_UNKNOWN});
    put_number(io_info, &Info::major, std::int64_t{-1});
    put_number(io_info, &Info::minor, std::int64_t{-1});
    put_number(io_info, &Info::application_type, std::int64_t{-1});
    put_number(io_info, &Info::step, std::int32_t{MIXER_SESSION_STEP_NONE});
    put_number(io_info, &Info::already_migrated, std::int32_t{0});
    put_text(io_info, &Info::already_migrated_reason, "", 0);
    put_number(io_info, &Info::sqlite_code, std::int32_t{0});
    put_number(io_info, &Info::os_error, std::int32_t{0});
    put_text(io_info, &Info::message, "", 0);
}

void put_message(Info* io_info, const std::string& in_message) noexcept {
    put_text(io_info, &Info::message, in_message);
    make_one_line(io_info, &Info::message);
}

// The status a conversion gives for the same failure to read its source.
mixer_session_status status_of(const SessionReadError& in_error) noexcept {
    if (in_error.busy()) {
        return MIXER_SESSION_BUSY;
    }
    switch (in_error.code() & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return MIXER_SESSION_NOT_A_SESSION;
        case SQLITE_NOMEM:
            return MIXER_SESSION_INTERNAL_ERROR;
        default:
            return MIXER_SESSION_SOURCE_ERROR;
    }
}

// Why a session at in_version, asked for the target, already is what the conversion makes:
// version 2.1 asked for 2.0 (what the upgrade stamps), or a default migration asked of a session
// that already has its tables (a second run would fail). Empty when it is not.
std::string already_migrated_reason(const SchemaVersion& in_version, mixer_session_step in_step,
                                    std::int32_t in_target_major, std::int32_t in_target_minor,
                                    bool in_has_default_migration_tables) {
    if (in_target_major == 2 && in_target_minor == 0 && in_version.major == kUpgradeStamp.major &&
        in_version.minor == kUpgradeStamp.minor) {
        return "version 2.1 is what an upgrade to 2.0 makes";
    }
    if (in_step == MIXER_SESSION_STEP_DEFAULT && in_has_default_migration_tables) {
        return "the default migration's tables are there";
    }
    return std::string();
}

mixer_session_status inspect(const std::string& in_path, std::int32_t in_target_major,
                             std::int32_t in_target_minor, Info* io_info) {
    if (platform::entry_kind(in_path.c_str(), true) != platform::EntryKind::regular) {
        // Never opened: SQLite would wait on a FIFO, and a folder or device is no session.
        const bool missing =
            platform::entry_kind(in_path.c_str(), true) == platform::EntryKind::missing;
        put_number(io_info, &Info::os_error,
                   static_cast<std::int32_t>(
                       platform::error_for(missing ? boost::system::errc::no_such_file_or_directory
                                                   : boost::system::errc::invalid_argument)
                           .value()));
        put_message(io_info, "cannot read '" + in_path +
                                 "': " + (missing ? "no such file" : "not a regular file"));
        return MIXER_SESSION_SOURCE_ERROR;
    }
    const SessionFacts session = read_session(in_path, ReadDepth::layout);
    const InfoFacts& facts = session.info;
    if (!facts.has_info_table && !facts.info_is_view) {
        put_message(io_info, "'" + in_path + "' has no info table: it is not a session");
        return MIXER_SESSION_NOT_A_SESSION;
    }
    const SessionLayout layout = classify(session);
    put_number(io_info, &Info::layout, static_cast<std::int32_t>(layout_value(layout)));
    if (facts.version) {
        put_number(io_info, &Info::major, facts.version->major);
        put_number(io_info, &Info::minor, facts.version->minor);
    }
    if (facts.application_type) {
        put_number(io_info, &Info::application_type, *facts.application_type);
    }
    std::string message = "version " + (facts.version ? version_text(*facts.version) : "none") +
                          ", " + layout_phrase(layout);
    if (in_target_major >= 0 && in_target_minor >= 0 && facts.version) {
        const mixer_session_step step =
            choose_step(*facts.version, in_target_major, in_target_minor);
        put_number(io_info, &Info::step, static_cast<std::int32_t>(step));
        const std::string reason = already_migrated_reason(
            *facts.version, step, in_target_major, in_target_minor,
            std::all_of(
                std::begin(kDefaultMigrationTables), std::end(kDefaultMigrationTables),
                [&session](const char* in_name) { return has_table_named(session, in_name); }));
        put_number(io_info, &Info::already_migrated, std::int32_t{reason.empty() ? 0 : 1});
        put_text(io_info, &Info::already_migrated_reason, reason);
        message += reason.empty() ? "; a conversion to " + std::to_string(in_target_major) + "." +
                                        std::to_string(in_target_minor) + " runs the " +
                                        mixer_session_step_name(step) + " step"
                                  : "; already migrated: " + reason;
    }
    put_message(io_info, message);
    return MIXER_SESSION_OK;
}

}  // namespace

}  // namespace mixer_session

extern "C" mixer_session_status mixer_session_inspect(const char* path, int32_t target_major,
                                                      int32_t target_minor,
                                                      mixer_session_info* info) {
    using mixer_session::put_message;
    const std::size_t first_size = offsetof(mixer_session_info, message) + sizeof info->message;
    if (info == nullptr || info->size < first_size) {
        return MIXER_SESSION_INVALID_ARGUMENT;
    }
    mixer_session::clear(info);
    if (path == nullptr || path[0] == '\0') {
        put_message(info, "invalid argument: the path is null or empty");
        return MIXER_SESSION_INVALID_ARGUMENT;
    }
    if (const char* problem = mixer_session::platform::name_problem(path)) {
        put_message(info, std::string("invalid argument: the name: ") + problem);
        return MIXER_SESSION_INVALID_ARGUMENT;
    }
    if (!mixer_session::platform::read_names_as_utf8()) {
        put_message(info, "invalid argument: no memory to read the name as UTF-8");
        return MIXER_SESSION_INVALID_ARGUMENT;
    }
    try {
        return mixer_session::inspect(mixer_session::platform::real_name(path), target_major,
                                      target_minor, info);
    } catch (const mixer_session::SessionReadError& error) {
        mixer_session::put_number(info, &mixer_session_info::sqlite_code,
                                  std::int32_t{error.code()});
        put_message(info, error.what());
        return mixer_session::status_of(error);
    } catch (...) {
        put_message(info, "internal error");
        return MIXER_SESSION_INTERNAL_ERROR;
    }
}
