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
#include <vector>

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

// The text is taken by value, so the caller's string stays as it was and the copy is changed in
// place.
std::string lower(std::string in_text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which the bytes of a non-ASCII name become where char is signed.
    std::transform(in_text.begin(), in_text.end(), in_text.begin(),
                   [](unsigned char in_char) { return static_cast<char>(std::tolower(in_char)); });
    return in_text;
}

// SQLite's table names ignore ASCII case: any spelling of a name takes it.
bool has_table_named(const SessionFacts& in_session, const char* in_name) {
    // Only the stored name is lowered, so in_name must already be in lower case, as the entries of
    // kDefaultMigrationTables are. A stored "Routing_Type" then matches "routing_type".
    return std::any_of(
        in_session.tables.begin(), in_session.tables.end(),
        [in_name](const TableFacts& in_table) { return lower(in_table.name) == in_name; });
}

std::string version_text(const SchemaVersion& in_version) {
    return std::to_string(in_version.major) + "." + std::to_string(in_version.minor);
}

const char* layout_phrase(SessionLayout in_layout) {
    // With no default case, a compiler that checks switches over enums can point out a layout
    // added later but not handled here. The unknown layout leaves the switch for the return below
    // it.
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

// Maps the internal layout to the public constant by name, not by a cast, so the internal enum can
// be reordered without changing what callers of the C interface see.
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

// Sets the fields to "nothing found" before any reading. The functions that fill the struct write
// only what they learn, so what they skip keeps the values set here.
void clear(Info* io_info) noexcept {
    put_number(io_info, &Info::layout, std::int32_t{MIXER_SESSION_LAYOUT_UNKNOWN});
    // -1 stands for "not read", which keeps a missing version or application type apart from a
    // stored 0.
    put_number(io_info, &Info::major, std::int64_t{-1});
    put_number(io_info, &Info::minor, std::int64_t{-1});
    put_number(io_info, &Info::application_type, std::int64_t{-1});
    put_number(io_info, &Info::step, std::int32_t{MIXER_SESSION_STEP_NONE});
    put_number(io_info, &Info::already_migrated, std::int32_t{0});
    put_text(io_info, &Info::already_migrated_reason, "", 0);
    put_number(io_info, &Info::sqlite_code, std::int32_t{0});
    put_number(io_info, &Info::os_error, std::int32_t{0});
    put_text(io_info, &Info::message, "", 0);
    put_number(io_info, &Info::info_kind, std::int32_t{0});
    put_text(io_info, &Info::version_problem, "", 0);
    put_text(io_info, &Info::sqlite_message, "", 0);
}

void put_message(Info* io_info, const std::string& in_message) noexcept {
    // The text goes into the struct first, because make_one_line works on the field and not on
    // in_message.
    put_text(io_info, &Info::message, in_message);
    make_one_line(io_info, &Info::message);
}

// The status a conversion gives for the same failure to read its source.
mixer_session_status status_of(const SessionReadError& in_error) noexcept {
    // Busy is tested before the code, so a busy error gives MIXER_SESSION_BUSY whatever the switch
    // would make of its code.
    if (in_error.busy()) {
        return MIXER_SESSION_BUSY;
    }
    // The low byte of an SQLite code is its primary code. SQLITE_CORRUPT_VTAB is 267, and 267 &
    // 0xff is 11, SQLITE_CORRUPT, so extended codes fall into the same cases.
    switch (in_error.code() & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return MIXER_SESSION_NOT_A_SESSION;
        // Running out of memory says nothing about the file, so it is kept apart from the source
        // errors.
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
    // This test looks at the target and not at in_step, and it comes first: a 2.1 session asked
    // for 2.0 gets the version reason even if it has the default migration's tables too.
    if (in_target_major == 2 && in_target_minor == 0 && in_version.major == kUpgradeStamp.major &&
        in_version.minor == kUpgradeStamp.minor) {
        return "version 2.1 is what an upgrade to 2.0 makes";
    }
    // The version plays no part here. The default migration does not write it, so only the tables
    // can show that the step has run.
    if (in_step == MIXER_SESSION_STEP_DEFAULT && in_has_default_migration_tables) {
        return "the default migration's tables are there";
    }
    return std::string();
}

// Refuses what is not a regular file without opening it: SQLite would wait on a FIFO, and a
// folder or device is no session. Whether it is one.
bool regular_file_or_refused(const std::string& in_path, Info* io_info) {
    const platform::EntryKind kind = platform::entry_kind(in_path.c_str(), true);
    if (kind == platform::EntryKind::regular) {
        return true;
    }
    const bool missing = kind == platform::EntryKind::missing;
    // A missing file and one of the wrong kind get different error codes. SQLite has not been
    // called at this point, so sqlite_code keeps the 0 that clear gave it.
    put_number(io_info, &Info::os_error,
               static_cast<std::int32_t>(
                   platform::error_for(missing ? boost::system::errc::no_such_file_or_directory
                                               : boost::system::errc::invalid_argument)
                       .value()));
    put_message(io_info, "cannot read '" + in_path +
                             "': " + (missing ? "no such file" : "not a regular file"));
    return false;
}

// Fills io_info with what the session's facts say, and for a target (both at or above 0) with
// the step and the already-migrated answer.
void fill_info(const SessionFacts& in_session, std::int32_t in_target_major,
               std::int32_t in_target_minor, Info* io_info) {
    const InfoFacts& facts = in_session.info;
    // 1 is an info table, 2 an info view and 0 neither. The 0 is reached only through
    // list_objects, since inspect returns before this call when there is neither.
    put_number(io_info, &Info::info_kind,
               std::int32_t{facts.has_info_table ? 1
                            : facts.info_is_view ? 2
                                                 : 0});
    put_text(io_info, &Info::version_problem, facts.version_problem);
    const SessionLayout layout = classify(in_session);
    put_number(io_info, &Info::layout, static_cast<std::int32_t>(layout_value(layout)));
    // Without a version, major and minor keep the -1 from clear, and the message below says
    // "version none".
    if (facts.version) {
        put_number(io_info, &Info::major, facts.version->major);
        put_number(io_info, &Info::minor, facts.version->minor);
    }
    if (facts.application_type) {
        put_number(io_info, &Info::application_type, *facts.application_type);
    }
    std::string message = "version " + (facts.version ? version_text(*facts.version) : "none") +
                          ", " + layout_phrase(layout);
    // A negative number in either half of the target turns this part off; list_objects passes -1
    // for both. Without a version there is nothing to choose a step from, so step stays
    // MIXER_SESSION_STEP_NONE even when a target is given.
    if (in_target_major >= 0 && in_target_minor >= 0 && facts.version) {
        const mixer_session_step step =
            choose_step(*facts.version, in_target_major, in_target_minor);
        put_number(io_info, &Info::step, static_cast<std::int32_t>(step));
        const std::string reason = already_migrated_reason(
            *facts.version, step, in_target_major, in_target_minor,
            std::all_of(std::begin(kDefaultMigrationTables), std::end(kDefaultMigrationTables),
                        [&in_session](const char* in_name) {
                            // Every table in the list must be there: a session with four of the
                            // five does not count as migrated.
                            return has_table_named(in_session, in_name);
                        }));
        // The flag is derived from the reason text, so the two fields cannot disagree.
        put_number(io_info, &Info::already_migrated, std::int32_t{reason.empty() ? 0 : 1});
        put_text(io_info, &Info::already_migrated_reason, reason);
        // The conditional spans the whole right-hand side, since + binds tighter than ?:. A 2.1
        // session asked for 2.0 gets "; already migrated: version 2.1 is what an upgrade to 2.0
        // makes"; with an empty reason the step's name is given instead.
        message += reason.empty() ? "; a conversion to " + std::to_string(in_target_major) + "." +
                                        std::to_string(in_target_minor) + " runs the " +
                                        mixer_session_step_name(step) + " step"
                                  : "; already migrated: " + reason;
    }
    put_message(io_info, message);
}

mixer_session_status inspect(const std::string& in_path, std::int32_t in_target_major,
                             std::int32_t in_target_minor, Info* io_info) {
    // The refusal has already filled os_error and the message, so only the status is left to give.
    if (!regular_file_or_refused(in_path, io_info)) {
        return MIXER_SESSION_SOURCE_ERROR;
    }
    // fill_info needs the info facts and the table names from this read, for the layout and for
    // the default migration's tables, so a shallower depth must still supply both.
    const SessionFacts session = read_session(in_path, ReadDepth::layout);
    // An info view is let through and reported as info_kind 2. With neither, the return comes
    // before fill_info, so the layout and version fields stay cleared.
    if (!session.info.has_info_table && !session.info.info_is_view) {
        put_message(io_info, "'" + in_path + "' has no info table: it is not a session");
        return MIXER_SESSION_NOT_A_SESSION;
    }
    fill_info(session, in_target_major, in_target_minor, io_info);
    // A session with no version or an unknown layout still gives OK; the caller has to look at the
    // fields to tell.
    return MIXER_SESSION_OK;
}

mixer_session_object_kind object_kind(const std::string& in_type) {
    if (in_type == "index") {
        return MIXER_SESSION_OBJECT_INDEX;
    }
    // Whatever is neither an index nor a trigger counts as a view. Tables do not come through
    // here: list_objects sets their kind itself.
    return in_type == "trigger" ? MIXER_SESSION_OBJECT_TRIGGER : MIXER_SESSION_OBJECT_VIEW;
}

mixer_session_status list_objects(const std::string& in_path,
                                  mixer_session_object_callback in_callback, void* in_context,
                                  Info* io_info) {
    if (!regular_file_or_refused(in_path, io_info)) {
        return MIXER_SESSION_SOURCE_ERROR;
    }
    const SessionFacts session = read_session(in_path, ReadDepth::everything);
    // This runs before the first callback, so the struct is already filled when the callback is
    // called. Unlike inspect, a file without an info table is not refused: its objects are listed,
    // with info_kind 0.
    fill_info(session, -1, -1, io_info);
    for (const TableFacts& table : session.tables) {
        // These pointers borrow from the strings in session, and the vector lasts for one turn of
        // the loop. A callback must copy whatever it wants to keep after it returns.
        std::vector<const char*> columns;
        for (const std::string& column : table.columns) {
            columns.push_back(column.c_str());
        }
        // The braces zero the struct, so a table's problem is null without being set.
        mixer_session_object object{};
        object.size = sizeof object;
        object.kind = MIXER_SESSION_OBJECT_TABLE;
        object.name = table.name.c_str();
        object.table = table.name.c_str();
        object.sql = table.sql.c_str();
        // -1 means that there is no row count, while 0 is an empty table.
        object.rows = table.rows.value_or(-1);
        object.column_count = static_cast<std::uint32_t>(columns.size());
        object.columns = columns.data();
        // A non-zero answer ends the whole listing, including the other objects below, and still
        // counts as success.
        if (in_callback(in_context, &object) != 0) {
            return MIXER_SESSION_OK;
        }
    }
    // These come after all the tables. Their column fields stay zero from the braces, and rows is
    // -1 because no count applies.
    for (const SchemaObject& schema_object : session.objects) {
        mixer_session_object object{};
        object.size = sizeof object;
        object.kind = object_kind(schema_object.type);
        object.name = schema_object.name.c_str();
        object.table = schema_object.table.c_str();
        object.sql = schema_object.sql.c_str();
        object.rows = -1;
        object.problem = schema_object.problem ? schema_object.problem->c_str() : nullptr;
        if (in_callback(in_context, &object) != 0) {
            return MIXER_SESSION_OK;
        }
    }
    return MIXER_SESSION_OK;
}

}  // namespace

}  // namespace mixer_session

namespace {

// The checks both calls make before reading, and the reading itself with its failures; in_read
// reads the file under its real name.
template <typename Read>
mixer_session_status checked_read(const char* in_path, mixer_session_info* io_info,
                                  const Read& in_read) noexcept {
    using mixer_session::put_message;
    // The struct as version 1.1 made it, its first version; later versions add to it.
    const std::size_t first_size =
        offsetof(mixer_session_info, sqlite_message) + sizeof io_info->sqlite_message;
    // The caller must set size before the call. A null or too small struct is refused without a
    // write to it; a larger one is accepted.
    if (io_info == nullptr || io_info->size < first_size) {
        return MIXER_SESSION_INVALID_ARGUMENT;
    }
    // Clearing comes before the path checks, so each later return leaves defined values in the
    // struct.
    mixer_session::clear(io_info);
    if (in_path == nullptr || in_path[0] == '\0') {
        put_message(io_info, "invalid argument: the path is null or empty");
        return MIXER_SESSION_INVALID_ARGUMENT;
    }
    if (const char* problem = mixer_session::platform::name_problem(in_path)) {
        put_message(io_info, std::string("invalid argument: the name: ") + problem);
        return MIXER_SESSION_INVALID_ARGUMENT;
    }
    if (!mixer_session::platform::read_names_as_utf8()) {
        put_message(io_info, "invalid argument: no memory to read the name as UTF-8");
        return MIXER_SESSION_INVALID_ARGUMENT;
    }
    // The function is noexcept and its callers are C entry points, so an exception from the
    // reading has to end here as a status.
    try {
        return in_read(mixer_session::platform::real_name(in_path));
    } catch (const mixer_session::SessionReadError& error) {
        // The full code is stored, extended bits included, though status_of goes by the low byte.
        mixer_session::put_number(io_info, &mixer_session_info::sqlite_code,
                                  std::int32_t{error.code()});
        mixer_session::put_text(io_info, &mixer_session_info::sqlite_message,
                                error.sqlite_message());
        put_message(io_info, error.what());
        return mixer_session::status_of(error);
    } catch (...) {
        // This also takes what a listing callback throws, since the callback runs inside in_read.
        put_message(io_info, "internal error");
        return MIXER_SESSION_INTERNAL_ERROR;
    }
}

}  // namespace

extern "C" mixer_session_status mixer_session_inspect(const char* path, int32_t target_major,
                                                      int32_t target_minor,
                                                      mixer_session_info* info) {
    // info is used in the lambda without a null test because checked_read runs it only after its
    // own checks have passed.
    return checked_read(path, info, [&](const std::string& in_path) {
        return mixer_session::inspect(in_path, target_major, target_minor, info);
    });
}

extern "C" mixer_session_status mixer_session_list_objects(const char* path,
                                                           mixer_session_object_callback callback,
                                                           void* context,
                                                           mixer_session_info* info) {
    // This check comes before checked_read, so with a null callback the struct is not even
    // cleared.
    if (callback == nullptr) {
        return MIXER_SESSION_INVALID_ARGUMENT;
    }
    return checked_read(path, info, [&](const std::string& in_path) {
        return mixer_session::list_objects(in_path, callback, context, info);
    });
}
