#include "json_output.h"

namespace session_convert {

namespace {

using json = nlohmann::ordered_json;

json rows_json(const std::optional<std::int64_t>& in_rows) {
    return in_rows ? json(*in_rows) : json(nullptr);
}

json text_or_null(const std::string& in_text) {
    return in_text.empty() ? json(nullptr) : json(in_text);
}

json changes_json(const std::vector<TableChange>& in_changes, bool in_with_old_name) {
    json list = json::array();
    for (const TableChange& change : in_changes) {
        json entry = {{"name", change.name}};
        if (in_with_old_name) {
            entry["old_name"] = change.old_name;
        }
        entry["rows_before"] = rows_json(change.rows_before);
        entry["rows_after"] = rows_json(change.rows_after);
        list.push_back(std::move(entry));
    }
    return list;
}

std::optional<SchemaVersion> version_from_json(const json& in_value) {
    if (!in_value.is_object()) {
        return std::nullopt;
    }
    return SchemaVersion{in_value.at("major").get<std::int32_t>(),
                         in_value.at("minor").get<std::int32_t>()};
}

std::optional<Status> status_from_id(const std::string& in_id) {
    for (Status status : {Status::converted, Status::rolled_back, Status::refused, Status::skipped,
                          Status::error}) {
        if (status_id(status) == in_id) {
            return status;
        }
    }
    return std::nullopt;
}

std::optional<Step> step_from_id(const json& in_value) {
    if (!in_value.is_string()) {
        return std::nullopt;
    }
    for (Step step : {Step::upgrade, Step::downgrade, Step::default_migration}) {
        if (step_id(step) == in_value.get<std::string>()) {
            return step;
        }
    }
    return std::nullopt;
}

}  // namespace

json version_json(const std::optional<SchemaVersion>& in_version) {
    if (!in_version) {
        return nullptr;
    }
    return {{"major", in_version->major}, {"minor", in_version->minor}};
}

json outcome_json(const ConvertOutcome& in_outcome) {
    return {{"source", in_outcome.source},
            {"destination", in_outcome.destination},
            {"status", status_id(in_outcome.status)},
            {"exit_code", exit_code_for(in_outcome.status)},
            {"step", in_outcome.step ? json(step_id(*in_outcome.step)) : json(nullptr)},
            {"version_before", version_json(in_outcome.version_before)},
            {"version_after", version_json(in_outcome.version_after)},
            {"message", in_outcome.message},
            {"diagnostic", text_or_null(in_outcome.diagnostic)}};
}

std::optional<ConvertOutcome> outcome_from_json(const json& in_object) {
    try {
        ConvertOutcome outcome;
        outcome.source = in_object.at("source").get<std::string>();
        outcome.destination = in_object.at("destination").get<std::string>();
        const auto status = status_from_id(in_object.at("status").get<std::string>());
        if (!status) {
            return std::nullopt;
        }
        outcome.status = *status;
        outcome.step = step_from_id(in_object.at("step"));
        outcome.version_before = version_from_json(in_object.at("version_before"));
        outcome.version_after = version_from_json(in_object.at("version_after"));
        outcome.message = in_object.at("message").get<std::string>();
        const json& diagnostic = in_object.at("diagnostic");
        outcome.diagnostic = diagnostic.is_string() ? diagnostic.get<std::string>() : "";
        return outcome;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

json session_json(const std::string& in_path, const SessionFacts& in_session,
                  const std::optional<ConversionPreview>& in_preview) {
    json tables = json::array();
    for (const TableFacts& table : in_session.tables) {
        tables.push_back({{"name", table.name}, {"rows", rows_json(table.rows)}});
    }
    json object = {{"file", in_path},
                   {"status", "ok"},
                   {"exit_code", 0},
                   {"has_info_table", in_session.info.has_info_table},
                   {"schema_version", version_json(in_session.info.version)},
                   {"application_type", in_session.info.application_type
                                            ? json(*in_session.info.application_type)
                                            : json(nullptr)},
                   {"looks_like", shape_id(classify(in_session))},
                   {"tables", std::move(tables)},
                   {"conversion", nullptr}};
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
            {"message", in_preview->message},
            {"diagnostic", text_or_null(in_preview->diagnostic)}};
    }
    return object;
}

json read_error_json(const std::string& in_path, const std::string& in_message) {
    return {{"file", in_path}, {"status", "error"}, {"exit_code", 3}, {"message", in_message}};
}

}  // namespace session_convert
