#include "json_output.h"

#include "escape.h"

#include <fmt/format.h>

namespace session_convert {

namespace {

using json = nlohmann::ordered_json;

// The value, or null for nothing.
template <typename Value>
json or_null(const std::optional<Value>& in_value) {
    return in_value ? json(*in_value) : json(nullptr);
}

json text_or_null(const std::string& in_text) {
    return in_text.empty() ? json(nullptr) : json(in_text);
}

// The JSON text with every C1 control and bidirectional control character (escape.h's
// is_escaped_code_point) that is still in it written as a JSON escape, backslash-u and four hex
// digits: the same string for a JSON parser, nothing a terminal acts on. The dump is valid UTF-8
// and these characters are not ASCII, so every one of them is inside a string.
std::string without_raw_controls(const std::string& in_dump) {
    std::string text;
    text.reserve(in_dump.size());
    for (std::size_t at = 0; at < in_dump.size();) {
        const Utf8Step step = utf8_step(in_dump, at);
        if (step.length > 1 && is_escaped_code_point(step.code_point)) {
            text += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(step.code_point));
        } else {
            text.append(in_dump, at, step.length);
        }
        at += step.length;
    }
    return text;
}

// Sets in_key to the name as it is. JSON holds only valid UTF-8: a name that is not (a file name
// may hold any byte) comes with U+FFFD for its bad bytes there, and also gets in_key + "_hex",
// every byte of it as two lower-case hex digits, from which a script takes the name back.
void put_name(json& io_object, const std::string& in_key, const std::string& in_name) {
    io_object[in_key] = in_name;
    bool valid = true;
    for (std::size_t at = 0; at < in_name.size(); at += utf8_step(in_name, at).length) {
        valid = valid && utf8_step(in_name, at).valid;
    }
    if (!valid) {
        std::string hex;
        for (const char byte : in_name) {
            hex += fmt::format("{:02x}", static_cast<unsigned char>(byte));
        }
        io_object[in_key + "_hex"] = hex;
    }
}

json changes_json(const std::vector<TableChange>& in_changes, bool in_with_old_name) {
    json list = json::array();
    for (const TableChange& change : in_changes) {
        json entry = json::object();
        put_name(entry, "name", change.name);
        if (in_with_old_name) {
            put_name(entry, "old_name", change.old_name);
        }
        entry["rows_before"] = or_null(change.rows_before);
        entry["rows_after"] = or_null(change.rows_after);
        list.push_back(std::move(entry));
    }
    return list;
}

json lost_json(const std::vector<LostObject>& in_objects) {
    json list = json::array();
    for (const LostObject& object : in_objects) {
        json entry = {{"type", object.type}};
        put_name(entry, "name", object.name);
        if (object.type == "view") {
            entry["reason"] = object.reason;
        } else if (object.type != "table") {
            put_name(entry, "table", object.table);
        }
        list.push_back(std::move(entry));
    }
    return list;
}

// {"major": 1, "minor": 3}, or null.
json version_json(const std::optional<SchemaVersion>& in_version) {
    if (!in_version) {
        return nullptr;
    }
    return {{"major", in_version->major}, {"minor", in_version->minor}};
}

}  // namespace

json outcome_json(const ConvertOutcome& in_outcome, bool in_strict) {
    json object = json::object();
    put_name(object, "source", in_outcome.source);
    put_name(object, "destination", in_outcome.destination);
    object.update(json{{"status", status_id(in_outcome.status)},
                       {"exit_code", exit_code_for(in_outcome, in_strict)},
                       {"step", in_outcome.step ? json(step_id(*in_outcome.step)) : json(nullptr)},
                       {"version_before", version_json(in_outcome.version_before)},
                       {"version_after", version_json(in_outcome.version_after)},
                       {"application_type_before", or_null(in_outcome.application_type_before)},
                       {"application_type_after", or_null(in_outcome.application_type_after)},
                       {"message", in_outcome.message},
                       {"warning", text_or_null(in_outcome.warning)},
                       {"dropped", lost_json(in_outcome.dropped)},
                       {"diagnostic", text_or_null(in_outcome.diagnostic)}});
    return object;
}

json session_json(const std::string& in_path, const SessionFacts& in_session,
                  const std::optional<ConversionPreview>& in_preview, int in_exit_status) {
    json tables = json::array();
    for (const TableFacts& table : in_session.tables) {
        json entry = json::object();
        put_name(entry, "name", table.name);
        entry["rows"] = or_null(table.rows);
        tables.push_back(std::move(entry));
    }
    json object = json::object();
    put_name(object, "file", in_path);
    object.update(json{{"status", "ok"},
                       {"exit_code", in_exit_status},
                       {"has_info_table", in_session.info.has_info_table},
                       {"info_is_view", in_session.info.info_is_view},
                       {"schema_version", version_json(in_session.info.version)},
                       {"application_type", or_null(in_session.info.application_type)},
                       {"looks_like", layout_id(in_session.layout)},
                       {"tables", std::move(tables)},
                       {"conversion", nullptr}});
    if (in_preview) {
        object["conversion"] = {
            {"to", version_json(in_preview->target)},
            {"step", in_preview->step ? json(step_id(*in_preview->step)) : json(nullptr)},
            {"status", status_id(in_preview->status)},
            {"version_after", version_json(in_preview->version_after)},
            {"creates", changes_json(in_preview->changes.created, false)},
            {"rebuilds", changes_json(in_preview->changes.rebuilt, false)},
            {"drops", changes_json(in_preview->changes.dropped, false)},
            {"renames", changes_json(in_preview->changes.renamed, true)},
            {"loses", lost_json(in_preview->objects.dropped)},
            {"breaks_views", lost_json(in_preview->objects.broken_views)},
            {"message", in_preview->message},
            {"diagnostic", text_or_null(in_preview->diagnostic)}};
    }
    return object;
}

json read_error_json(const std::string& in_path, const std::string& in_message,
                     int in_exit_status) {
    json object = json::object();
    put_name(object, "file", in_path);
    object.update(
        json{{"status", "error"}, {"exit_code", in_exit_status}, {"message", in_message}});
    return object;
}

std::string json_text(const nlohmann::ordered_json& in_object, int in_indent) {
    // A name or a message may hold bytes that are not UTF-8, which must not end the program (the
    // name's _hex field keeps them), or a C1 or bidirectional control character, which must not
    // reach the terminal as it is.
    return without_raw_controls(
        in_object.dump(in_indent, ' ', false, json::error_handler_t::replace));
}

}  // namespace session_convert
