/*
 * Reads a session through a single library call and turns its C structures into the tool's own
 * types. The library hands each schema object to take, which appends it to the SessionFacts passed
 * as context, while version and application type arrive in the info structure and are translated
 * after the call succeeds. On failure the partly filled facts are discarded and a ReadFailure is
 * filled instead.
 */
#include "session_reader.h"

#include "escape.h"

#include <mixer_session/convert_session.h>

#include <sqlite3.h>

namespace session_convert {

namespace {

// Takes each object of the listing into the SessionFacts at in_context.
std::int32_t take(void* in_context, const mixer_session_object* in_object) {
    SessionFacts& session = *static_cast<SessionFacts*>(in_context);
    if (in_object->kind == MIXER_SESSION_OBJECT_TABLE) {
        session.tables.push_back({in_object->name, in_object->sql, known_number(in_object->rows)});
        return 0;
    }
    // Whatever is not a table, index or trigger counts as a view. schema_diff compares against
    // these exact words.
    const char* const type = in_object->kind == MIXER_SESSION_OBJECT_INDEX     ? "index"
                             : in_object->kind == MIXER_SESSION_OBJECT_TRIGGER ? "trigger"
                                                                               : "view";
    session.objects.push_back({type, in_object->name, in_object->table,
                               in_object->problem != nullptr
                                   ? std::optional<std::string>(in_object->problem)
                                   : std::nullopt});
    return 0;
}

InfoFacts info_facts(const mixer_session_info& in_info) {
    InfoFacts facts;
    facts.has_info_table = in_info.info_kind == 1;
    facts.info_is_view = in_info.info_kind == 2;
    // Why the version cannot be read; version_line shows it for a view.
    facts.version_problem = in_info.version_problem;
    // Without info the version stays empty and shows as "unknown"; an info without a row still
    // gets a version, -1 and -1, which shows as "none".
    if (in_info.info_kind != 0 && facts.version_problem.empty()) {
        facts.version = SchemaVersion{in_info.major, in_info.minor};
    }
    facts.application_type = known_number(in_info.application_type);
    return facts;
}

}  // namespace

// Indexed by mixer_session_layout: the name JSON uses and the phrase for sentences.
constexpr const char* kLayoutNames[][2] = {
    {"unknown", "no known session layout"},
    {"1.3", "a 1.3 session"},
    {"2.0", "a 2.0 session"},
    {"default-migrated", "a session after the default migration"},
};

std::string layout_id(std::int32_t in_layout) {
    // No bounds check: the value must index one of the four rows above.
    return kLayoutNames[in_layout][0];
}

std::string layout_phrase(std::int32_t in_layout) {
    return kLayoutNames[in_layout][1];
}

std::optional<SessionFacts> read_session(const std::string& in_path, ReadFailure& out_failure) {
    // Zeroed first, so a sqlite_code that is still 0 after a failure means SQLite gave none.
    mixer_session_info info{};
    info.size = sizeof info;
    SessionFacts session;
    const mixer_session_status status =
        mixer_session_list_objects(in_path.c_str(), take, &session, &info);
    if (status != MIXER_SESSION_OK) {
        const bool from_sqlite = info.sqlite_code != 0;
        out_failure.status = status;
        // SQLite's own code comes first; otherwise the status picks one, so a busy status without
        // a code is told as SQLITE_BUSY, with the library's message in place of SQLite's.
        // out_failure is written only on this path.
        out_failure.sqlite_code = from_sqlite                             ? info.sqlite_code
                                  : status == MIXER_SESSION_BUSY          ? SQLITE_BUSY
                                  : status == MIXER_SESSION_NOT_A_SESSION ? SQLITE_NOTADB
                                                                          : SQLITE_CANTOPEN;
        out_failure.message = "cannot read " + quote_name(in_path) + ": SQLite error " +
                              std::to_string(out_failure.sqlite_code) + " (" +
                              shown(from_sqlite ? info.sqlite_message : info.message) + ")";
        return std::nullopt;
    }
    session.info = info_facts(info);
    session.layout = info.layout;
    return session;
}

}  // namespace session_convert
